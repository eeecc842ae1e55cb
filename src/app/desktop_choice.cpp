/*
 * Decides which desktop a run uses, from arguments, variable values and display facts that the
 * caller passes in; nothing here reads the environment itself. choose_desktop gives the kind, and
 * wayland_desktop_wanted takes a kind to say whether the Wayland desktop serves it. That function
 * and runs_on_display share one reading of Qt's platform request. Settings that cannot be honoured
 * come back as error text.
 */
#include "app/desktop_choice.h"

#include <algorithm>

#include "base/ascii.h"

namespace tq::app {

const char* desktop_kind_name(DesktopKind kind) {
  switch (kind) {
    case DesktopKind::Simulated:
      return "simulated";
    case DesktopKind::Development:
      return "development";
    case DesktopKind::Real:
      return "real";
  }
  // Reached only by a value outside the enumeration.
  return "simulated";
}

base::Result<DesktopKind, std::string> choose_desktop(const std::vector<std::string>& arguments,
                                                      std::optional<std::string_view> variable,
                                                      bool display) {
  bool development =
      std::find(arguments.begin(), arguments.end(), kDevelopmentDesktopFlag) != arguments.end();
  // The variable can turn development on but not off: with the flag given, "0" leaves it on. An
  // unreadable value is an error even then.
  if (variable) {
    const std::string value = base::ascii_lowered(*variable);
    if (value == "1" || value == "true" || value == "yes" || value == "on") {
      development = true;
    } else if (!(value.empty() || value == "0" || value == "false" || value == "no" ||
                 value == "off")) {
      // Quotes the value as it was given, not the lowered copy, so the user recognises it.
      return base::err(std::string(kDevelopmentDesktopVariable) + "=\"" + std::string(*variable) +
                       "\" is neither on (1, true, yes, on) nor off (0, false, no, off, empty)");
    }
  }
  if (development) return DesktopKind::Development;
  return display ? DesktopKind::Real : DesktopKind::Simulated;
}

namespace {

// Whether Qt's platform asked for is none or xcb.
bool xcb_platform(const std::vector<std::string>& arguments,
                  std::optional<std::string_view> qpa_platform) {
  std::string_view platform = qpa_platform.value_or("");
  // Qt takes its "-platform" argument over the variable.
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    // The last such argument wins. The loop stops one short of the end, so a trailing "-platform"
    // without a value is ignored.
    if (arguments[i] == "-platform" || arguments[i] == "--platform") platform = arguments[i + 1];
  }
  // Options after a colon do not count: "xcb:name=1" is cut to "xcb". Without a colon, find gives
  // npos and substr keeps the whole name.
  return platform.empty() || platform.substr(0, platform.find(':')) == "xcb";
}

}  // namespace

bool runs_on_display(const std::vector<std::string>& arguments,
                     std::optional<std::string_view> qpa_platform,
                     std::optional<std::string_view> display) {
  if (!display || display->empty()) return false;
  return xcb_platform(arguments, qpa_platform);
}

base::Result<bool, std::string> wayland_desktop_wanted(DesktopKind kind,
                                                       const std::vector<std::string>& arguments,
                                                       std::optional<std::string_view> qpa_platform,
                                                       std::optional<std::string_view> display,
                                                       bool compositor) {
  if (!compositor || kind == DesktopKind::Development) return false;
  if (kind == DesktopKind::Real) return true;
  // Only the simulated kind gets here. With DISPLAY unset and no platform asked for it is an
  // error, but with "offscreen" the run stays on the simulated desktop.
  if ((!display || display->empty()) && xcb_platform(arguments, qpa_platform)) {
    return base::err(std::string(
        "a Wayland session without an X display (DISPLAY is unset): the program's windows need "
        "XWayland; enable it in the compositor (sway: \"xwayland enable\")"));
  }
  return false;
}

}  // namespace tq::app
