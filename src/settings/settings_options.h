#pragma once
// What the five settings selects list, which item each shows for a stored value, and which value
// a confirmed item stands for. Three of them list translated labels, looked up in the interface
// language current at the call; the theme and language selects list the program's own names.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"

namespace tq::settings {

struct ThemeChoice {
  std::string_view id;
  std::string_view name;
};
// The theme presets in the order the select lists them.
inline constexpr std::array<ThemeChoice, 8> kThemeChoices{{
    {"talvo-quorl", "Talvo Quorl"},
    {"macos", "macOS"},
    {"ayu", "Ayu"},
    {"catppuccin", "Catppuccin"},
    {"everforest", "Everforest"},
    {"gruvbox", "Gruvbox"},
    {"molokai", "Molokai"},
    {"solarized", "Solarized"},
}};

struct LanguageChoice {
  std::string_view code;
  std::string_view name;
};
// The interface languages in the order the select lists them.
inline constexpr std::array<LanguageChoice, 4> kInterfaceLanguages{{
    {"zh-Hans", "简体中文"},
    {"zh-Hant", "繁體中文"},
    {"en", "English"},
    {"ja", "日本語"},
}};

// The translation targets in the order the select lists them.
inline constexpr std::array<std::string_view, 7> kTranslationTargets{"en", "zh", "ja", "ko",
                                                                     "fr", "de", "es"};
inline constexpr std::array<std::string_view, 2> kCleanupStyles{"asr", "llm"};

std::vector<std::string> theme_items();
std::vector<std::string> appearance_items();
std::vector<std::string> interface_language_items();
std::vector<std::string> translation_target_items();
std::vector<std::string> cleanup_style_items();

// The item shown as selected for a stored value.
// The preset whose id equals `theme` up to ASCII case; else the first.
std::size_t theme_index(std::string_view theme);
// Auto first, Dark second, anything else third.
std::size_t appearance_index(config::AppearanceMode mode);
// Exact codes only: "EN" is not "en" and selects the first item.
std::size_t interface_language_index(std::string_view code);
// One of the seven codes exactly, else the first (English).
std::size_t translation_target_index(std::string_view code);
// "asr" first, anything else the second ("llm").
std::size_t cleanup_style_index(std::string_view style);

// The value a confirmed item's text stands for; nothing when no candidate equals it. The
// translated candidates are looked up in the language current at the call.
std::optional<std::string> theme_for_label(std::string_view label);
std::optional<config::AppearanceMode> appearance_for_label(std::string_view label);
std::optional<std::string> language_for_label(std::string_view label);
std::optional<std::string> translation_target_for_label(std::string_view label);
std::optional<std::string> cleanup_style_for_label(std::string_view label);

}  // namespace tq::settings
