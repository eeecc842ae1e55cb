#pragma once
// The system's interface font (AppKit's system font and its fallbacks for other scripts): the
// font families the windows draw their texts in for an interface language, the first for Latin
// text and the ones after it for the scripts it lacks. Start-up hands them to the widget kit,
// which knows nothing of the system.

#include <string>
#include <string_view>
#include <vector>

namespace tq::os {

// `language`: an interface language code ("en", "ja", "zh-Hans", "zh-Hant"); any other gives
// the fallbacks of simplified Chinese after the Latin font.
std::vector<std::string> interface_font_families(std::string_view language);

}  // namespace tq::os
