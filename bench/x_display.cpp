#include "x_display.h"

#include <optional>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tq::bench {

// Types the chord `keycodes` into `display` (down in order, up in reverse) as one more client,
// and returns once the server has taken it; false when the display could not be opened.
bool type_chord(const std::string& display, const std::vector<unsigned>& keycodes) {
  Display* typist = XOpenDisplay(display.c_str());
  if (!typist) return false;
  for (unsigned k : keycodes) XTestFakeKeyEvent(typist, k, True, 0);
  for (auto k = keycodes.rbegin(); k != keycodes.rend(); ++k)
    XTestFakeKeyEvent(typist, *k, False, 0);
  XSync(typist, False);
  XCloseDisplay(typist);
  return true;
}

namespace {

std::optional<long> cardinal_of(Display* d, Window window, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<long> value;
  if (XGetWindowProperty(d, window, XInternAtom(d, name, False), 0, 1, False, AnyPropertyType,
                         &type, &format, &count, &after, &data) == Success &&
      data) {
    if (count == 1 && format == 32) value = *reinterpret_cast<long*>(data);
    XFree(data);
  }
  return value;
}

}  // namespace

FrontPids front_pids(const std::string& display) {
  // A window that went away between two requests is no error here.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  FrontPids pids;
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return pids;
  if (auto active = cardinal_of(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW"); active && *active)
    pids.active = cardinal_of(d, static_cast<Window>(*active), "_NET_WM_PID").value_or(0);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  for (int depth = 0; focus && focus != PointerRoot && pids.focused == 0 && depth < 32; ++depth) {
    pids.focused = cardinal_of(d, focus, "_NET_WM_PID").value_or(0);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, focus, &root, &parent, &children, &n)) break;
    if (children) XFree(children);
    if (parent == root) break;
    focus = parent;
  }
  XCloseDisplay(d);
  return pids;
}

}  // namespace tq::bench
