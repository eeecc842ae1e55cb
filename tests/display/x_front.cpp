/*
 * Answers each call as a separate client of the named display: connect, ask or type, disconnect,
 * with the clipboard read through an xclip process instead. front_pids builds on the other two
 * helpers, so a window destroyed between two requests costs one answer and not the process.
 * Failures come back as 0, an empty string or false.
 */
#include "x_front.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>

namespace tq::test {

Display* open_forgiving_display(const std::string& display) {
  // Xlib keeps one error handler for the whole process, so this also covers other connections and
  // stays set after this one closes.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  return XOpenDisplay(display.c_str());
}

std::optional<long> window_cardinal(Display* d, unsigned long window, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<long> value;
  if (XGetWindowProperty(d, window, XInternAtom(d, name, False), 0, 1, False, AnyPropertyType,
                         &type, &format, &count, &after, &data) == Success &&
      data) {
    // Xlib hands out format 32 items as longs, even where a long has 64 bits, hence the cast.
    if (count == 1 && format == 32) value = *reinterpret_cast<long*>(data);
    XFree(data);
  }
  return value;
}

FrontPids front_pids(const std::string& display) {
  FrontPids pids;
  Display* d = open_forgiving_display(display);
  if (!d) return pids;
  if (auto active = window_cardinal(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW");
      active && *active) {
    pids.active = static_cast<int>(
        window_cardinal(d, static_cast<Window>(*active), "_NET_WM_PID").value_or(0));
  }
  // The focus may be a child of the application's top-level window: walked up to it.
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  // None and PointerRoot are no windows to ask. If the focused child has no pid and its parent has
  // 4242, the second pass stores 4242 and the loop ends.
  for (int depth = 0; focus && focus != PointerRoot && pids.focused == 0 && depth < 32; ++depth) {
    pids.focused = static_cast<int>(window_cardinal(d, focus, "_NET_WM_PID").value_or(0));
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

std::string read_clipboard(const std::string& display, const std::string& target) {
  // The timeout bounds the read when the clipboard's owner does not answer.
  std::string command = "DISPLAY=" + display + " timeout 10 /usr/bin/xclip -o -selection clipboard";
  if (!target.empty()) command += " -t '" + target + "'";
  command += " 2>/dev/null";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

bool type_chord(const std::string& display, const std::vector<unsigned>& keycodes) {
  Display* typist = XOpenDisplay(display.c_str());
  if (!typist) return false;
  for (unsigned k : keycodes) XTestFakeKeyEvent(typist, k, True, 0);
  for (auto k = keycodes.rbegin(); k != keycodes.rend(); ++k) {
    XTestFakeKeyEvent(typist, *k, False, 0);
  }
  XSync(typist, False);
  XCloseDisplay(typist);
  return true;
}

}  // namespace tq::test
