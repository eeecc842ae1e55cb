#pragma once
// The simulated desktop's general pasteboard: items with their types and data, data promised
// by a provider and asked for only when a reader reads, and the change count, which moves when
// the pasteboard is cleared (as AppKit's does). Tests copy text or an image as another
// application would, read as the target application or a clipboard manager would, and make
// any pasteboard call fail.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/pasteboard.h"

namespace tq::os::sim {

enum class PasteboardFault {
  Reach,                // pasteboard_reachable
  WriteObjects,         // pasteboard_write_objects
  SetString,            // pasteboard_set_string_for_type
  ReadString,           // pasteboard_string_for_type (the program's own reads)
  ItemSetDataProvider,  // PasteboardItem::set_data_provider
  ItemSetString,        // PasteboardItem::set_string
};

// A clipboard manager reads the pasteboard after every change that brings content; one that
// honours the transient marker skips content that carries it.
struct ClipboardManager {
  bool honours_transient = true;
};

struct PasteboardRead {
  std::string reader;
  std::optional<std::string> text;
};

class Pasteboard {
 public:
  // Another application copies: the pasteboard is cleared and gets the content. Each gives the
  // new change count.
  std::int64_t copy_text(std::string text);
  std::int64_t copy_image();

  // What an application reading plain text gets; a provider is asked when the text was only
  // promised. Recorded under `reader`.
  std::optional<std::string> read_text(std::string reader);
  // The plain text the pasteboard holds now, without asking any provider.
  std::optional<std::string> peek_text() const;
  std::vector<std::string> types() const;
  std::int64_t change_count() const;
  std::vector<PasteboardRead> reads() const;
  void clear_reads();
  // Whether reads are recorded (the default). A desktop that stays up all day, as the development
  // desktop does, records none: the record would keep the text of every paste for good.
  void keep_reads(bool keep);
  // How often a provider was asked for data.
  int provider_requests() const;

  // The call `skip` + 1 calls from now fails, once.
  void fail_next(PasteboardFault fault, int skip = 0);
  void set_unreachable(bool unreachable);
  void set_clipboard_manager(std::optional<ClipboardManager> manager);

  Pasteboard();
  ~Pasteboard();
  Pasteboard(const Pasteboard&) = delete;
  Pasteboard& operator=(const Pasteboard&) = delete;

  // What the part holds, defined beside the calls that answer from it.
  struct State;
  State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

Pasteboard& pasteboard();

}  // namespace tq::os::sim
