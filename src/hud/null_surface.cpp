/*
 * Refuses each request to open a window: the call logs the requested window's name and returns a
 * fixed error text instead of an OpenedWindow.
 */
#include "hud/null_surface.h"

#include "base/log.h"

namespace tq::hud {
namespace {

constexpr const char* kWindowsTarget = "talvo_quorl_client::hud";
constexpr const char* kNotAvailable = "window not available in this build";

}  // namespace

base::Result<OpenedWindow, std::string> LoggingWindowSystem::open(const WindowOptions& options) {
  TQ_INFO(kWindowsTarget, kNotAvailable, {{"window", std::string(window_name(options.kind))}});
  return base::err(std::string(kNotAvailable));
}

}  // namespace tq::hud
