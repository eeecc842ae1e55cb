#pragma once
// The system's interface font (AppKit's system font and its fallbacks for other scripts): the
// font families the windows draw their texts in for an interface language, the first for Latin
// text and the ones after it for the scripts it lacks. Start-up hands them to the widget kit,
// which knows nothing of the system.

#include <string>
#include <string_view>
#include <vector>

namespace tq::os {

// The system's interface font.
struct InterfaceFontPart {
  // `language`: an interface language code ("en", "ja", "zh-Hans", "zh-Hant"); any other gives
  // the fallbacks of simplified Chinese after the Latin font.
  std::vector<std::string> (*families)(std::string_view language);
};

}  // namespace tq::os

namespace tq::os::common {

// The families of the fonts a Linux desktop has for it, the simulation's too: Inter, whose
// metrics are close to the Mac's system font, then the CJK faces.
std::vector<std::string> inter_font_families(std::string_view language);

}  // namespace tq::os::common
