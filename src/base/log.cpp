#include "base/log.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "base/utf8.h"

namespace tq::log {
namespace {
// Installed once and kept for the life of the process, so a thread logging during exit never
// sees a destroyed dispatcher. The owner it is kept by is never destroyed either, and stays
// reachable from here, so that a leak check does not take it for lost.
std::atomic<Dispatcher*> g_dispatcher{nullptr};
std::shared_ptr<Dispatcher>* g_kept = nullptr;  // under g_install_mutex
std::mutex g_install_mutex;
}  // namespace

bool install(std::shared_ptr<Dispatcher> dispatcher) {
  std::lock_guard lock(g_install_mutex);
  // The owner is what is tested here: read nowhere else, the compiler would drop it as never
  // read, and the leak check would find the dispatcher unowned.
  if (g_kept != nullptr) return false;
  g_kept = new std::shared_ptr<Dispatcher>(std::move(dispatcher));
  g_dispatcher.store(g_kept->get());
  return true;
}

bool installed() { return g_dispatcher.load() != nullptr; }

bool enabled(Level level, std::string_view target) {
  Dispatcher* d = g_dispatcher.load(std::memory_order_acquire);
  return d && d->enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  Dispatcher* d = g_dispatcher.load(std::memory_order_acquire);
  if (!d || !d->enabled(level, target)) return;
  d->dispatch(Event{level, target, message, std::span<const Field>(fields.begin(), fields.size()),
                    std::chrono::system_clock::now()});
}

std::string outside_text(std::string_view text) {
  if (text.size() <= kOutsideTextLimit) return std::string(text);
  // Back to the first byte of the character the limit falls in.
  const std::size_t keep = base::utf8::char_start(text, kOutsideTextLimit);
  std::string out(text.substr(0, keep));
  out += " [\u2026 ";
  out += std::to_string(text.size() - keep);
  out += " bytes left out]";
  return out;
}

bool LineBudget::take(std::string_view target, std::string_view dropped) {
  if (left_ > 0) {
    --left_;
    return true;
  }
  if (!told_) {
    told_ = true;
    emit(Level::Warn, target, dropped);
  }
  return false;
}

}  // namespace tq::log
