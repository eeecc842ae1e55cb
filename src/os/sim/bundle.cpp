/*
 * Holds the scripted information file's bytes under a lock and hands them, unparsed, to the
 * program's bundle reader.
 */
#include "os/sim/bundle.h"

#include "os/bundle.h"
#include "os/sim/desktop.h"
#include "os/sim/world.h"

namespace tq::os::sim {

Bundle& bundle() { return world().bundle(); }

void Bundle::set_info_plist(std::optional<std::string> bytes) {
  std::lock_guard lock(mutex_);
  info_plist_ = std::move(bytes);
}

// Returns a copy, so a later set_info_plist() leaves it unchanged.
std::optional<std::string> Bundle::info_plist() const {
  std::lock_guard lock(mutex_);
  return info_plist_;
}

}  // namespace tq::os::sim

namespace tq::os {

std::optional<std::string> sim::read_main_bundle_info_plist() { return sim::bundle().info_plist(); }

}  // namespace tq::os
