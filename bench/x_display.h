#pragma once
// What the benchmarks on the real desktop do on its X display as a person would: type keys
// through XTest, and see which application's window is in front. Xlib stays in the .cpp files:
// its macros (None, Bool, Status) would break the headers after it.

#include <string>
#include <vector>

#include "x_front.h"

namespace tq::bench {

// The right Command of the default trigger, as the X server's key code.
inline constexpr unsigned kTriggerKeycode = 134;

// Types the chord `keycodes` into `display` (down in order, up in reverse) as one more client,
// and returns once the server has taken it; false when the display could not be opened.
bool type_chord(const std::string& display, const std::vector<unsigned>& keycodes);

// Which application's windows are in front: the desktop harness's own reading.
using test::front_pids;
using test::FrontPids;

}  // namespace tq::bench
