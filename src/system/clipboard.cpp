/*
 * Reads and writes plain text on the general pasteboard, and offers text lazily for a paste. In
 * the lazy case an item carries a provider instead of the text. When someone asks for the text,
 * the provider supplies it, raises a shared flag and then notifies the listener. The caller gets
 * that flag and listener back in a LazyWrite.
 */
#include "system/clipboard.h"

#include "base/log.h"
#include "os/desktop.h"

namespace tq::clipboard {
namespace {

constexpr std::string_view kTarget = "talvo_quorl_client::clipboard";

}  // namespace

base::Result<TextClipboard, std::string> TextClipboard::open() {
  if (!os::desktop().pasteboard.reachable()) {
    return base::err(std::string("the general pasteboard is not available"));
  }
  return TextClipboard();
}

base::Result<std::string, std::string> TextClipboard::get_text() {
  auto text = os::desktop().pasteboard.string_for_type(os::kPasteboardTypeString);
  if (!text) {
    return base::err(std::string("the clipboard holds no text"));
  }
  return std::move(*text);
}

base::Result<void, std::string> TextClipboard::set_text(std::string_view text) {
  (void)os::desktop().pasteboard.clear_contents();
  if (!os::desktop().pasteboard.set_string_for_type(text, os::kPasteboardTypeString)) {
    // The old content is already gone here, since the clearing comes before the write.
    return base::err(std::string("the pasteboard refused the text"));
  }
  return {};
}

std::int64_t change_count() { return os::desktop().pasteboard.change_count(); }

void keep_after_quit() { os::desktop().pasteboard.keep_after_quit(); }

void ReadListener::set(std::function<void()> heard) {
  // The same lock is held while the callback runs, so once set returns, the previous callback is
  // neither running nor will run again. The callback must not call set itself: the mutex is not
  // recursive.
  std::lock_guard lock(mutex_);
  heard_ = std::move(heard);
}

void ReadListener::heard() {
  std::lock_guard lock(mutex_);
  if (heard_) heard_();
}

PasteDataProvider::PasteDataProvider(std::string text, std::shared_ptr<std::atomic<bool>> served,
                                     std::shared_ptr<ReadListener> listener)
    : text_(std::move(text)), served_(std::move(served)), listener_(std::move(listener)) {}

void PasteDataProvider::provide_data(os::PasteboardItem& item, std::string_view type) {
  (void)item.set_string(type, text_);
  // Raised before the listener is told, so whoever it wakes already finds the flag true.
  served_->store(true, std::memory_order_seq_cst);
  listener_->heard();
}

std::optional<LazyWrite> write_transient_lazy(std::string text) {
  LazyWrite lazy;
  // Flag and listener are shared with the provider, so a request that comes after the caller
  // dropped its LazyWrite still has both.
  lazy.served = std::make_shared<std::atomic<bool>>(false);
  lazy.listener = std::make_shared<ReadListener>();
  lazy.provider = std::make_shared<PasteDataProvider>(std::move(text), lazy.served, lazy.listener);
  auto item = std::make_shared<os::PasteboardItem>();
  // The item is made ready before the pasteboard is cleared, so a refusal here leaves the person's
  // content in place.
  if (!item->set_data_provider(lazy.provider, {std::string(os::kPasteboardTypeString)})) {
    TQ_WARN(kTarget, "pasteboard lazy write failed: setDataProvider rejected → abort paste");
    return std::nullopt;
  }
  if (!item->set_string(os::kPasteboardTypeTransient, "")) {
    TQ_WARN(kTarget, "pasteboard transient marker write failed (continuing)");
  }
  (void)os::desktop().pasteboard.clear_contents();
  if (!os::desktop().pasteboard.write_objects({item})) {
    TQ_WARN(kTarget, "pasteboard lazy write failed: writeObjects rejected → abort paste");
    return std::nullopt;
  }
  return lazy;
}

}  // namespace tq::clipboard
