#include "base/thread_name.h"

#include <pthread.h>

namespace tq::base {

std::string system_thread_name(std::string_view name) {
  constexpr std::size_t kMax = 15;
  if (name.size() <= kMax) return std::string(name);
  std::size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void set_thread_name(std::string_view name) {
  std::string n = system_thread_name(name);
  pthread_setname_np(pthread_self(), n.c_str());
}

}  // namespace tq::base
