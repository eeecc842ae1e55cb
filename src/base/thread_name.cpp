/*
 * Cuts a name to the 15 bytes Linux keeps and gives it to the calling thread, backing up to a
 * character start before cutting.
 */
#include "base/thread_name.h"

#include <pthread.h>

#include "base/utf8.h"

namespace tq::base {

std::string system_thread_name(std::string_view name) {
  constexpr std::size_t kMax = 15;
  if (name.size() <= kMax) return std::string(name);
  return std::string(name.substr(0, utf8::char_start(name, kMax)));
}

void set_thread_name(std::string_view name) {
  std::string n = system_thread_name(name);
  pthread_setname_np(pthread_self(), n.c_str());
}

}  // namespace tq::base
