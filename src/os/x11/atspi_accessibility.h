#pragma once
// The real desktop's Accessibility on AT-SPI 2: the focused application, window and element of
// the applications on the accessibility bus, their roles in the names the program compares, their
// text, selection and caret in UTF-16 ranges, and the selection set for a correction. Every call
// runs on the one thread that owns libatspi and blocks its caller at most about a second; the
// program's own process is never asked; a password field's text is never read (its value is one
// bullet per character). Without an accessibility bus nothing is focused.

#include <cstdint>
#include <string_view>

#include "os/desktop.h"

namespace tq::os::x11 {

// The Accessibility part answered by AT-SPI. Applications that are not on the accessibility bus
// (xterm, most terminals) and elements made by another desktop's part are answered by
// `fallback` when one is given: a part that knows the display's windows answers their
// application element, its focused window and title.
AccessibilityPart atspi_accessibility(const AccessibilityPart* fallback = nullptr);

namespace atspi {

// The role name the program compares for an AT-SPI role (the value of AtspiRole), given whether
// the element is editable and spans several lines.
const char* ax_role_for(int atspi_role, bool editable, bool multi_line);

// Offsets between AT-SPI's characters (code points) and UTF-16 code units over `text`: the
// UTF-16 units of the first `chars` characters, and the characters that cover the first `units`
// UTF-16 units (a unit inside a surrogate pair counts its whole character). Beyond the end of
// the text each counts one unit per character.
std::int64_t utf16_of_chars(std::string_view text, std::int64_t chars);
std::int64_t chars_of_utf16(std::string_view text, std::int64_t units);

}  // namespace atspi
}  // namespace tq::os::x11
