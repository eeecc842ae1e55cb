#include "os/appearance.h"

#include <atomic>

namespace tq::os {
namespace {

// What the system answers, and what the program forced; the toolkit may ask from the thread on
// which it draws.
enum class Forced : int { None, Light, Dark };

std::atomic<Appearance> g_system{Appearance::Light};
std::atomic<Forced> g_forced{Forced::None};

}  // namespace

void set_app_appearance(std::optional<Appearance> appearance) {
  if (!appearance) {
    g_forced = Forced::None;
  } else {
    g_forced = *appearance == Appearance::Dark ? Forced::Dark : Forced::Light;
  }
}

std::optional<Appearance> app_appearance() {
  switch (g_forced.load()) {
    case Forced::None:
      return std::nullopt;
    case Forced::Light:
      return Appearance::Light;
    case Forced::Dark:
      return Appearance::Dark;
  }
  return std::nullopt;
}

Appearance system_appearance() { return g_system; }

namespace sim {

void set_system_appearance(Appearance appearance) { g_system = appearance; }

}  // namespace sim
}  // namespace tq::os
