#pragma once
// What another client of an X display reads of it and types into it: whose windows are in
// front, one 32-bit property of a window, the clipboard, and a chord of keys as a person's
// keyboard would type it. The tests and benchmarks on a real desktop ask these to see where the
// keyboard goes and what a paste offered, and to start their takes.

#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace tq::test {

// The processes of the window in _NET_ACTIVE_WINDOW (the window manager's answer) and of the
// top-level window holding the input focus, by their _NET_WM_PID; 0 where there is none.
struct FrontPids {
  int active = 0;
  int focused = 0;
};
FrontPids front_pids(const std::string& display);

// A connection of the caller's own on which a window that went away meanwhile (a card closing)
// is no error: Xlib's default handler would end the process.
Display* open_forgiving_display(const std::string& display);

// One 32-bit value of `window`'s property `name`.
std::optional<long> window_cardinal(Display* d, unsigned long window, const char* name);

// The clipboard as another client reads it: `target`'s bytes (the list of targets for
// "TARGETS"), or the text the owner offers by default when `target` is empty.
std::string read_clipboard(const std::string& display, const std::string& target);

// Types the chord `keycodes` into `display` through XTest as one more client (a person's
// keyboard or a remote desktop): down in order, up in reverse. Returns once the server has
// taken it; false when the display could not be opened.
bool type_chord(const std::string& display, const std::vector<unsigned>& keycodes);

}  // namespace tq::test
