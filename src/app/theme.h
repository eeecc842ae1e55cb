#pragma once
// The program's looks: the seven palette documents built into the program, the eight theme
// presets offered in the settings, and applying a preset in light, dark or the system's
// appearance. Start-up loads and applies; the settings window applies again on every change.

#include <array>
#include <span>
#include <string_view>

#include "core/config.h"

namespace tq::kit {
class ThemeRegistry;
}

namespace tq::theme {

struct ThemePreset {
  std::string_view id;  // the value of the `theme` setting
  std::string_view name;
  std::string_view light_theme;
  std::string_view dark_theme;
};

// In the order the settings list them; the first is also the fallback.
inline constexpr std::array<ThemePreset, 8> PRESETS{{
    {"talvo-quorl", "Talvo Quorl", "Talvo Quorl Light", "Talvo Quorl Dark"},
    {"macos", "macOS", "Default Light", "Default Dark"},
    {"ayu", "Ayu", "Ayu Light", "Ayu Dark"},
    {"catppuccin", "Catppuccin", "Catppuccin Latte", "Catppuccin Mocha"},
    {"everforest", "Everforest", "Everforest Light", "Everforest Dark"},
    {"gruvbox", "Gruvbox", "Gruvbox Light", "Gruvbox Dark"},
    {"molokai", "Molokai", "Molokai Light", "Molokai Dark"},
    {"solarized", "Solarized", "Solarized Light", "Solarized Dark"},
}};

// A palette document in the kit's theme-set format, with the short name messages show.
struct PaletteDocument {
  std::string_view short_name;
  std::string_view text;
};

// The seven documents built into the program, in load order.
std::span<const PaletteDocument> bundled_palettes();

// Registers the colour sets of each document in order. A document the registry rejects is
// reported (WARN "theme: failed to load bundled palette <short name>: <reason>") and skipped.
void load_palettes(kit::ThemeRegistry& registry, std::span<const PaletteDocument> documents);
// The built-in documents; once, after the kit is initialised and before the settings are read.
void load_all_themes(kit::ThemeRegistry& registry);

// The preset whose id equals `id` up to the case of A-Z; any other text gives the first one.
const ThemePreset& preset_for(std::string_view id);

// Makes the preset current in the appearance mode and redraws every window. A colour set that
// is not registered leaves its slot as it was. "dark" and "light" force that appearance on the
// application; "auto" clears it and takes the system's current appearance.
void apply_theme(std::string_view id, config::AppearanceMode mode, kit::ThemeRegistry& registry);

}  // namespace tq::theme
