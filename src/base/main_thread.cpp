/*
 * Keeps one thread id in an atomic; the default id, which no running thread has, means none is
 * recorded yet.
 */
#include "base/main_thread.h"

#include <atomic>
#include <thread>

namespace tq::base {
namespace {
std::atomic<std::thread::id> g_main_thread{};
}  // namespace

void set_main_thread() { g_main_thread.store(std::this_thread::get_id()); }

bool is_main_thread() {
  std::thread::id main = g_main_thread.load();
  return main != std::thread::id() && main == std::this_thread::get_id();
}

}  // namespace tq::base
