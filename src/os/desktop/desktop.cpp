// The desktop start-up chose, for every call of src/os/; before it chooses there is nothing to
// answer them.

#include "os/desktop.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "base/fatal.h"
#include "os/pasteboard_item.h"

namespace tq::os {
namespace {

std::atomic<const Desktop*> g_installed{nullptr};

}  // namespace

const Desktop& desktop() {
  if (const Desktop* chosen = g_installed.load(std::memory_order_acquire)) return *chosen;
  // Start-up chooses before anything calls in (a test program before main); a call before that
  // would answer from a desktop nobody chose.
  base::fatal("a call into the system interfaces before the desktop was chosen");
}

void install_desktop(const Desktop& chosen) {
  // Kept for the rest of the run, a record a later call replaced too (a test installs one after
  // another): a thread may still be inside a part when the program ends or the record changes.
  static std::mutex kept_mutex;
  static auto* kept = new std::vector<std::unique_ptr<const Desktop>>();
  std::lock_guard lock(kept_mutex);
  kept->push_back(std::make_unique<const Desktop>(chosen));
  g_installed.store(kept->back().get(), std::memory_order_release);
}

bool operator==(const AxElement& a, const AxElement& b) {
  if (!a.impl() || !b.impl()) return !a.impl() && !b.impl();
  return a.impl()->same_element(*b.impl());
}

bool PasteboardItem::set_data_provider(std::shared_ptr<PasteboardDataProvider> provider,
                                       std::vector<std::string> types) {
  return desktop().pasteboard.item_set_data_provider(*this, std::move(provider), std::move(types));
}

bool PasteboardItem::set_string(std::string_view type, std::string text) {
  return desktop().pasteboard.item_set_string(*this, type, std::move(text));
}

}  // namespace tq::os
