// The window in front on a Wayland desktop: the toplevel the compositor shows activated, named by
// its app_id (an XWayland window's is its WM_CLASS class) and, as on X11, by its desktop entry.
// Its process comes from XWayland where the window is an X11 one, else from the accessibility
// bus, whose focused application is the one in front when its active window has the toplevel's
// title; without either the window has no process the program can ask (0). A process is found
// per window, never for a window by its app_id and title: a new window like a closed one is
// asked for anew. KWin names the window's process itself. Everything else is the X11 desktop's
// workspace, on XWayland.

#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "os/ax_names.h"
#include "os/wayland/parts.h"
#include "os/wayland/session.h"
#include "os/x11/atspi_accessibility.h"
#include "os/x11/parts.h"
#include "os/x11/terminals.h"

namespace tq::os::wayland {
namespace {

WorkspacePart& x11_workspace() {
  static WorkspacePart part = [] {
    WorkspacePart w = x11::workspace_part();
    w.is_terminal = [](std::string_view id) { return x11::terminal_class(id).has_value(); };
    return w;
  }();
  return part;
}

const AccessibilityPart& atspi() {
  static const AccessibilityPart part = x11::atspi_accessibility();
  return part;
}

std::optional<std::string> text_attribute(const AxElement& element, std::string_view attribute) {
  auto value = atspi().copy_attribute_value(element, attribute);
  if (!value) return std::nullopt;
  const auto* text = value.value().template get<std::string>();
  if (!text) return std::nullopt;
  return *text;
}

// The focused application on the accessibility bus (the one whose window has the ACTIVE
// state): its process, its name there and its active window's title; none when there is none.
struct OnBus {
  int pid = 0;
  std::string name;
  std::optional<std::string> window_title;
};
std::optional<OnBus> focused_on_bus() {
  const AxElement system = atspi().create_system_wide();
  if (!system) return std::nullopt;
  auto app = atspi().copy_attribute_value(system, kAxFocusedApplicationAttribute);
  if (!app) return std::nullopt;
  const AxElement* element = app.value().template get<AxElement>();
  if (!element || !*element) return std::nullopt;
  auto pid = atspi().get_pid(*element);
  if (!pid || pid.value() <= 0) return std::nullopt;
  OnBus found{pid.value(), text_attribute(*element, kAxTitleAttribute).value_or(""), {}};
  if (auto window = atspi().copy_attribute_value(*element, kAxFocusedWindowAttribute)) {
    if (const AxElement* w = window.value().template get<AxElement>(); w && *w)
      found.window_title = text_attribute(*w, kAxTitleAttribute);
  }
  return found;
}

// The process of the bus's focused application when its active window is the toplevel: the
// compositor gives the title the application set, which may carry the application's name after
// the title the bus has. An application off the bus has a window the bus knows nothing of, so
// another application's stale ACTIVE window, a title of its own, is not taken for it.
int process_on_bus_of(const Toplevel& front) {
  const auto found = focused_on_bus();
  if (!found || !found->window_title) return 0;
  return front.title.starts_with(*found->window_title) ? found->pid : 0;
}

// KWin without its window management (a program its desktop entry does not declare it for):
// the application in front is the bus's, named by its desktop entry where one has its name.
std::optional<RunningApplication> frontmost_on_bus() {
  const auto found = focused_on_bus();
  if (!found) return std::nullopt;
  RunningApplication app;
  app.pid = found->pid;
  if (!found->name.empty()) {
    app.bundle_identifier = found->name;
    app.localized_name = x11::desktop_entry_name(found->name, x11::data_dirs());
    if (!app.localized_name) app.localized_name = found->name;
  }
  return app;
}

// The process last found for a window, kept while that window stays in front: the bus is asked
// once per change of the window in front, not at every look. Kept only once found: a window whose
// application joins the bus after it came is asked again at the next look.
struct Found {
  std::mutex mutex;
  std::uint64_t window = 0;
  int pid = 0;
};

int process_of(const Toplevel& front) {
  // KWin names the window's process itself.
  if (front.pid > 0) return front.pid;
  static Found found;
  {
    std::lock_guard lock(found.mutex);
    if (front.window != 0 && found.window == front.window) return found.pid;
  }
  int pid = 0;
  if (auto x = x11::active_window(); x && x->window_class && *x->window_class == front.app_id) {
    pid = x->pid;
  } else {
    pid = process_on_bus_of(front);
  }
  if (pid > 0) {
    std::lock_guard lock(found.mutex);
    found.window = front.window;
    found.pid = pid;
  }
  return pid;
}

std::optional<RunningApplication> frontmost() {
  const auto front = activated_toplevel();
  if (!front && compositor_is_kwin()) {
    if (auto app = frontmost_on_bus()) return app;
  }
  if (!front) return x11_workspace().frontmost_application();
  RunningApplication app;
  app.pid = process_of(*front);
  app.window = front->window;
  if (!front->app_id.empty()) {
    app.bundle_identifier = front->app_id;
    app.localized_name = x11::desktop_entry_name(front->app_id, x11::data_dirs());
    if (!app.localized_name) app.localized_name = front->app_id;
  }
  return app;
}

std::optional<RunningApplication> running(int pid) {
  const auto front = activated_toplevel();
  if (front && pid > 0) {
    auto app = frontmost();
    if (app && app->pid == pid) return app;
  }
  return x11_workspace().running_application(pid);
}

}  // namespace

WorkspacePart workspace_part() {
  WorkspacePart part = x11_workspace();
  part.frontmost_application = frontmost;
  part.running_application = running;
  return part;
}

}  // namespace tq::os::wayland
