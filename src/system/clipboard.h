#pragma once
// The general pasteboard as the paste needs it: a plain-text clipboard (open, read, write) for
// the user's backup and the Copy command, the change count that tells whether anyone wrote
// since, and the transient item whose text is served lazily, so the paste can tell whether the
// target application read it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "os/pasteboard.h"

namespace tq::clipboard {

// The plain-text clipboard. Reading fails when the pasteboard holds no text (an image, say).
class TextClipboard {
 public:
  static base::Result<TextClipboard, std::string> open();
  base::Result<std::string, std::string> get_text();
  // Clears the pasteboard and writes the text as plain text.
  base::Result<void, std::string> set_text(std::string_view text);

 private:
  TextClipboard() = default;
};

std::int64_t change_count();

// At the program's quit: what the pasteboard holds for the person stays after the program.
void keep_after_quit();

// Hears of each request for the text, on the thread that answered it, while a listener is set.
// The item may outlive whoever listens, so the listener is taken away before it goes.
class ReadListener {
 public:
  void set(std::function<void()> heard);
  void heard();

 private:
  std::mutex mutex_;
  std::function<void()> heard_;
};

// Serves its text to whoever reads the item, answering every request the same way, and sets
// the shared served flag once it did.
class PasteDataProvider final : public os::PasteboardDataProvider {
 public:
  PasteDataProvider(std::string text, std::shared_ptr<std::atomic<bool>> served,
                    std::shared_ptr<ReadListener> listener);
  void provide_data(os::PasteboardItem& item, std::string_view type) override;

 private:
  std::string text_;
  std::shared_ptr<std::atomic<bool>> served_;
  std::shared_ptr<ReadListener> listener_;
};

struct LazyWrite {
  // Set by every request for the text; the paste clears it as its keystroke goes out, so that
  // only a read after the keystroke counts.
  std::shared_ptr<std::atomic<bool>> served;
  std::shared_ptr<ReadListener> listener;
  std::shared_ptr<PasteDataProvider> provider;
};

// Replaces the pasteboard's content with one item that promises `text` as plain text and
// carries the transient marker. None when the item or the pasteboard refused it; in the latter
// case the pasteboard is already cleared.
std::optional<LazyWrite> write_transient_lazy(std::string text);

}  // namespace tq::clipboard
