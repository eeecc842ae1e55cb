// The window in front on GNOME, which tells no ordinary client which window is active: where an
// XWayland window has the focus, mutter (XWayland's window manager) names it on the X display;
// else the application on the accessibility bus whose frame has the state ACTIVE, with its process
// from the bus and its name from its desktop entry. An application that is not on the bus
// (kitty, Alacritty, foot, WezTerm; Chromium and Electron unless asked) is nothing the program
// can name: a take into it gives the copied card. Everything else is the X11 desktop's
// workspace, on XWayland.

#include "os/ax_names.h"
#include "os/wayland/mutter_session.h"
#include "os/wayland/parts.h"
#include "os/x11/atspi_accessibility.h"
#include "os/x11/parts.h"

namespace tq::os::wayland::mutter {
namespace {

const WorkspacePart& x11_workspace() {
  static const WorkspacePart part = x11::workspace_part();
  return part;
}

const AccessibilityPart& atspi() {
  static const AccessibilityPart part = x11::atspi_accessibility();
  return part;
}

std::optional<RunningApplication> active_on_bus() {
  const AxElement system = atspi().create_system_wide();
  if (!system) return std::nullopt;
  auto app = atspi().copy_attribute_value(system, kAxFocusedApplicationAttribute);
  if (!app) return std::nullopt;
  const AxElement* element = app.value().template get<AxElement>();
  if (!element || !*element) return std::nullopt;
  RunningApplication found;
  if (auto pid = atspi().get_pid(*element)) found.pid = pid.value();
  if (auto title = atspi().copy_attribute_value(*element, kAxTitleAttribute)) {
    if (const std::string* name = title.value().template get<std::string>()) {
      if (!name->empty()) found.bundle_identifier = *name;
    }
  }
  if (found.pid <= 0 && !found.bundle_identifier) return std::nullopt;
  if (found.bundle_identifier) {
    found.localized_name = x11::desktop_entry_name(*found.bundle_identifier, x11::data_dirs());
    if (!found.localized_name) found.localized_name = found.bundle_identifier;
  }
  return found;
}

std::optional<RunningApplication> frontmost() {
  if (auto x = x11_workspace().frontmost_application()) return x;
  return active_on_bus();
}

std::optional<RunningApplication> running(int pid) {
  if (auto x = x11_workspace().running_application(pid)) return x;
  auto front = active_on_bus();
  if (front && pid > 0 && front->pid == pid) return front;
  return std::nullopt;
}

}  // namespace

WorkspacePart workspace_part() {
  // The Wayland desktop's, the window in front aside.
  WorkspacePart part = wayland::workspace_part();
  part.frontmost_application = frontmost;
  part.running_application = running;
  return part;
}

}  // namespace tq::os::wayland::mutter
