#include "os/sim/bundle.h"

#include "os/bundle.h"

namespace tq::os::sim {

Bundle& bundle() {
  static Bundle* b = new Bundle();  // never destroyed, like the rest of the desktop
  return *b;
}

void Bundle::set_info_plist(std::optional<std::string> bytes) {
  std::lock_guard lock(mutex_);
  info_plist_ = std::move(bytes);
}

std::optional<std::string> Bundle::info_plist() const {
  std::lock_guard lock(mutex_);
  return info_plist_;
}

void Bundle::reset() { set_info_plist(std::nullopt); }

}  // namespace tq::os::sim

namespace tq::os {

std::optional<std::string> read_main_bundle_info_plist() { return sim::bundle().info_plist(); }

}  // namespace tq::os
