#pragma once
// The system's light and dark appearance: the one the application forces on all of its windows
// (or none, so they follow the system), and the one the system itself is in. Themes read and set
// it; the widget kit is told the result, since it knows nothing of the system.

#include <optional>

namespace tq::os {

enum class Appearance { Light, Dark };

// The appearance the user chose for the whole system (its light or dark colour scheme).
struct AppearancePart {
  // The appearance the user chose for the whole system.
  Appearance (*system_appearance)();
};

}  // namespace tq::os

namespace tq::os::sim {

// Scripts the appearance the simulated desktop reports for the system (light at start).
void set_system_appearance(Appearance appearance);

}  // namespace tq::os::sim
