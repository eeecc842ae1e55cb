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

}  // namespace tq::bench
