#pragma once
// The general pasteboard as AppKit's NSPasteboard offers it: its change count, clearing it,
// writing items, reading a type, and pasteboard items whose data a provider hands over only
// when some application reads it. The clipboard module builds the paste on it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq::os {

// NSPasteboardTypeString.
inline constexpr std::string_view kPasteboardTypeString = "public.utf8-plain-text";
// Marks content that clipboard managers should not keep in their history.
inline constexpr std::string_view kPasteboardTypeTransient = "org.nspasteboard.TransientType";

class PasteboardItem;

// NSPasteboardItemDataProvider: asked for the data of a type when a reader wants it.
class PasteboardDataProvider {
 public:
  virtual ~PasteboardDataProvider() = default;
  // Runs on the main thread while some application reads the pasteboard; the provider sets the
  // data on `item`. Every desktop calls it for a request of a promised type's data alone, never
  // for the list of types or another type's data: the paste takes such a call after its
  // keystroke for the target's read, and a paste that saw none did not land.
  virtual void provide_data(PasteboardItem& item, std::string_view type) = 0;
};

// NSPasteboardItem. The item keeps its provider for as long as it lives.
class PasteboardItem {
 public:
  PasteboardItem();
  ~PasteboardItem();
  PasteboardItem(const PasteboardItem&) = delete;
  PasteboardItem& operator=(const PasteboardItem&) = delete;

  // setDataProvider:forTypes:; false when refused.
  bool set_data_provider(std::shared_ptr<PasteboardDataProvider> provider,
                         std::vector<std::string> types);
  // setString:forType:; false when refused.
  bool set_string(std::string_view type, std::string text);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

struct PasteboardPart {
  // Whether the general pasteboard can be had at all (the pasteboard server answers).
  bool (*reachable)();
  // Moves when the program clears the pasteboard and whenever another client takes it: a paste
  // whose count has not moved still holds its own text, and one nobody read by then failed.
  std::int64_t (*change_count)();
  // clearContents: empties the pasteboard and gives the new change count.
  std::int64_t (*clear_contents)();
  // writeObjects: false when refused.
  bool (*write_objects)(const std::vector<std::shared_ptr<PasteboardItem>>& items);
  // stringForType: the text of the first item that has `type` (asking its provider when the data
  // was only promised); none when no item has it.
  std::optional<std::string> (*string_for_type)(std::string_view type);
  // setString:forType: on the pasteboard itself (after clearContents); false when refused.
  bool (*set_string_for_type)(std::string_view text, std::string_view type);
  // The item's own setDataProvider:forTypes: and setString:forType:; the record they fill is
  // os/pasteboard_item.h's.
  bool (*item_set_data_provider)(PasteboardItem& item,
                                 std::shared_ptr<PasteboardDataProvider> provider,
                                 std::vector<std::string> types);
  bool (*item_set_string)(PasteboardItem& item, std::string_view type, std::string text);
  // A desktop that keeps what another application had on the pasteboard, in every format it was
  // offered, from the moment the program first clears it (X11), brings back an image or a list of
  // files that had no text with it. Whether the pasteboard now holds such content of another
  // application; and putting the kept content back, false when none is kept. The simulation, as
  // NSPasteboard, keeps nothing: there only plain text comes back.
  bool (*holds_content_without_text)();
  bool (*restore_kept_content)();
  // Where another application's content is read from that application, which may answer late or
  // never (X11), it is read off the main thread, bounded as a whole, before the pasteboard is
  // cleared; the reads of that content up to the clearing take it from there, and none of them
  // waits for the application. `ready` comes on the main thread once it is read or its time is up;
  // at once where the reads never wait (NSPasteboard, the simulation).
  void (*read_ahead)(std::function<void()> ready);
  // At the program's quit, on the main thread: what it holds on the pasteboard for the person
  // (their content given back, a text it copied for them) stays on offer after it, as
  // NSPasteboard's does, where the desktop would drop it with the program (X11): a process of the
  // program's own keeps it, or hands it to the desktop's clipboard manager where one runs. Bounded
  // to a moment; nothing where the program holds nothing.
  void (*keep_after_quit)();
};

}  // namespace tq::os
