#pragma once
// Which desktop a run of the program answers the system interfaces from, decided once at
// start-up from the command line, the environment and whether there is a display: the
// development desktop (the simulated one with its development window) when asked for, the real
// desktop of the display otherwise, and the simulated desktop where there is no display.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tq::app {

inline constexpr std::string_view kDevelopmentDesktopFlag = "--development-desktop";
inline constexpr const char* kDevelopmentDesktopVariable = "TALVO_QUORL_DEVELOPMENT_DESKTOP";

// The test harness's switch for the control channel on the real desktop: only "1" opens it. The
// simulated and the development desktop always have it.
inline constexpr const char* kTestChannelVariable = "TALVO_QUORL_TEST_CHANNEL";

enum class DesktopKind { Simulated, Development, Real };

const char* desktop_kind_name(DesktopKind kind);

// `arguments` without the program's name; `variable` the development desktop variable's value,
// none when unset; `display` whether the run shows windows on a display. A variable that is
// neither on ("1", "true", "yes", "on") nor off ("", "0", "false", "no", "off") is an error
// that names it.
base::Result<DesktopKind, std::string> choose_desktop(const std::vector<std::string>& arguments,
                                                      std::optional<std::string_view> variable,
                                                      bool display);

// Whether Qt will show this run's windows on an X display: a DISPLAY is set and the platform
// asked for (QT_QPA_PLATFORM, or a "-platform" argument) is none or xcb.
bool runs_on_display(const std::vector<std::string>& arguments,
                     std::optional<std::string_view> qpa_platform,
                     std::optional<std::string_view> display);

// Whether a run in a Wayland session takes the Wayland desktop: where `compositor` (a compositor
// answers on $WAYLAND_DISPLAY) and the run takes the real desktop. The program's windows stay on
// XWayland: a run that would show them on no X display there (DISPLAY unset, Qt's platform none
// or xcb) is an error that says so.
base::Result<bool, std::string> wayland_desktop_wanted(DesktopKind kind,
                                                       const std::vector<std::string>& arguments,
                                                       std::optional<std::string_view> qpa_platform,
                                                       std::optional<std::string_view> display,
                                                       bool compositor);

}  // namespace tq::app
