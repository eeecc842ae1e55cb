#pragma once
// The widget kit's built-in colour sets "Default Light" and "Default Dark": the base of every
// palette document, and the sets of the macOS preset.

#include <string_view>

namespace tq::kit {

inline constexpr std::string_view kDefaultLightName = "Default Light";
inline constexpr std::string_view kDefaultDarkName = "Default Dark";

// A theme-set document holding the two sets, with every colour key the kit knows.
std::string_view default_theme_document();

}  // namespace tq::kit
