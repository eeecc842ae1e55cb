/*
 * Hands each appearance call straight to the simulated world and keeps nothing itself; the
 * application's appearance may be none, the system's is a plain value.
 */
#include "os/appearance.h"

#include "os/sim/desktop.h"
#include "os/sim/world.h"

namespace tq::os {

void sim::set_app_appearance(std::optional<Appearance> appearance) {
  sim::world().set_app_appearance(appearance);
}

std::optional<Appearance> sim::app_appearance() { return sim::world().app_appearance(); }

namespace sim {

Appearance system_appearance() { return world().system_appearance(); }

void set_system_appearance(Appearance appearance) { world().set_system_appearance(appearance); }

}  // namespace sim
}  // namespace tq::os
