#pragma once
// What the benchmarks on the real desktop do on its X display as a person would: type keys
// through XTest, and see which application's window is in front. Xlib stays in x_display.cpp:
// its macros (None, Bool, Status) would break the headers after it.

#include <string>
#include <vector>

namespace tq::bench {

// The right Command of the default trigger, as the X server's key code.
inline constexpr unsigned kTriggerKeycode = 134;

// Types the chord `keycodes` into `display` (down in order, up in reverse) as one more client,
// and returns once the server has taken it; false when the display could not be opened.
bool type_chord(const std::string& display, const std::vector<unsigned>& keycodes);

// The process of the window manager's active window (_NET_ACTIVE_WINDOW's _NET_WM_PID) and of
// the window holding the input focus, walked up to its top-level client; 0 for either when
// none tells.
struct FrontPids {
  long active = 0;
  long focused = 0;
};
FrontPids front_pids(const std::string& display);

}  // namespace tq::bench
