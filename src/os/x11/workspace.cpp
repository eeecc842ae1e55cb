// The running applications as an X11 desktop shows them: the frontmost one is the active window
// (the window manager's _NET_ACTIVE_WINDOW, else the input focus walked up to its top-level
// client), its process is _NET_WM_PID, its bundle identifier the window class (WM_CLASS
// res_class) and its name the class too. The program's own windows are this process.

#include <unistd.h>

#include <mutex>

#include "os/sim/desktop.h"
#include "os/x11/parts.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tq::os::x11 {
namespace {

struct Connection {
  std::mutex mutex;
  Display* display = nullptr;
  bool tried = false;
};

Connection& connection() {
  static Connection c;
  return c;
}

// A window that is gone between two requests raises BadWindow: that is an answer, not a fault.
int ignore_error(Display*, XErrorEvent*) { return 0; }

// The caller holds the connection's mutex.
Display* display_locked() {
  auto& c = connection();
  if (!c.tried) {
    c.tried = true;
    c.display = XOpenDisplay(nullptr);
    if (c.display) XSetErrorHandler(ignore_error);
  }
  return c.display;
}

std::optional<unsigned long> cardinal_property(Display* d, Window w, const char* name) {
  Atom atom = XInternAtom(d, name, False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, atom, 0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) != Success ||
      !data) {
    return std::nullopt;
  }
  std::optional<unsigned long> value;
  if (count == 1 && format == 32) value = *reinterpret_cast<unsigned long*>(data);
  XFree(data);
  return value;
}

std::optional<std::string> text_property(Display* d, Window w, const char* name) {
  Atom atom = XInternAtom(d, name, False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, atom, 0, 1024, False, utf8, &type, &format, &count, &after, &data) !=
          Success ||
      !data) {
    return std::nullopt;
  }
  std::optional<std::string> text;
  if (format == 8) text = std::string(reinterpret_cast<char*>(data), count);
  XFree(data);
  return text;
}

// The top-level client of `w`: the window itself or the nearest ancestor with WM_STATE.
Window client_of(Display* d, Window w) {
  const Window root = DefaultRootWindow(d);
  Atom wm_state = XInternAtom(d, "WM_STATE", False);
  for (int depth = 0; w && w != root && depth < 32; ++depth) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success) {
      if (data) XFree(data);
      if (type != 0) return w;
    }
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root_return, &parent, &children, &n)) return 0;
    if (children) XFree(children);
    w = parent;
  }
  return 0;
}

std::optional<ActiveWindow> describe(Display* d, Window w) {
  if (!w) return std::nullopt;
  auto pid = cardinal_property(d, w, "_NET_WM_PID");
  if (!pid || *pid == 0) return std::nullopt;
  ActiveWindow window;
  window.pid = static_cast<int>(*pid);
  XClassHint hint{};
  if (XGetClassHint(d, w, &hint)) {
    if (hint.res_class && *hint.res_class) window.window_class = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  window.title = text_property(d, w, "_NET_WM_NAME");
  if (!window.title) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
      window.title = name;
      XFree(name);
    }
  }
  return window;
}

Window active_locked(Display* d) {
  const Window root = DefaultRootWindow(d);
  // Some window managers (openbox under Xvfb among them) leave it at 0.
  if (auto active = cardinal_property(d, root, "_NET_ACTIVE_WINDOW"); active && *active) {
    return static_cast<Window>(*active);
  }
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  if (focus == PointerRoot || focus == 0) return 0;
  return client_of(d, focus);
}

RunningApplication application_of(const ActiveWindow& window) {
  RunningApplication app;
  app.pid = window.pid;
  app.bundle_identifier = window.window_class;
  app.localized_name = window.window_class;
  return app;
}

std::optional<RunningApplication> frontmost() {
  auto window = active_window();
  if (!window) return std::nullopt;
  return application_of(*window);
}

std::optional<RunningApplication> by_pid(int pid) {
  if (pid <= 0) return std::nullopt;
  if (auto window = window_of(pid)) return application_of(*window);
  // A process without a window of its own (a background tool, one that ended) is no running
  // application of the desktop.
  return std::nullopt;
}

}  // namespace

std::optional<ActiveWindow> active_window() {
  auto& c = connection();
  std::lock_guard lock(c.mutex);
  Display* d = display_locked();
  if (!d) return std::nullopt;
  return describe(d, active_locked(d));
}

std::optional<ActiveWindow> window_of(int pid) {
  auto& c = connection();
  std::lock_guard lock(c.mutex);
  Display* d = display_locked();
  if (!d) return std::nullopt;
  if (auto active = describe(d, active_locked(d)); active && active->pid == pid) return active;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  if (XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 4096, False, XA_WINDOW, &type, &format,
                         &count, &after, &data) != Success ||
      !data) {
    return std::nullopt;
  }
  std::optional<ActiveWindow> found;
  const auto* windows = reinterpret_cast<const unsigned long*>(data);
  for (unsigned long i = 0; i < count && !found; ++i) {
    auto window = describe(d, static_cast<Window>(windows[i]));
    if (window && window->pid == pid) found = window;
  }
  XFree(data);
  return found;
}

WorkspacePart workspace_part() {
  WorkspacePart part = sim::simulated_desktop().workspace;
  part.frontmost_application = frontmost;
  part.running_application = by_pid;
  return part;
}

}  // namespace tq::os::x11
