/*
 * Fills the kit's theme registry with palettes and turns a stored theme id and appearance mode
 * into what the registry shows. Palettes must be loaded before a preset is applied, because a
 * preset refers to its colour sets by name alone. Each mode is set on both the application and the
 * registry, which keeps the two in step.
 */
#include "app/theme.h"

#include <string>

#include "base/ascii.h"
#include "base/log.h"
#include "kit/theme.h"
#include "kit/view.h"
#include "os/appearance.h"
#include "os/desktop.h"

namespace tq::theme {
namespace {

constexpr const char* kTarget = "talvo_quorl_client::theme";

kit::Appearance to_kit(os::Appearance a) {
  return a == os::Appearance::Dark ? kit::Appearance::Dark : kit::Appearance::Light;
}

}  // namespace

void load_palettes(kit::ThemeRegistry& registry, std::span<const PaletteDocument> documents) {
  for (const PaletteDocument& doc : documents) {
    auto loaded = registry.load_from_text(doc.text);
    if (!loaded.ok()) {
      TQ_WARN(kTarget, "theme: failed to load bundled palette " + std::string(doc.short_name) +
                           ": " + loaded.error());
    }
  }
}

void load_all_themes(kit::ThemeRegistry& registry) { load_palettes(registry, bundled_palettes()); }

const ThemePreset& preset_for(std::string_view id) {
  // "AYU" finds the "ayu" preset; an empty or unknown id matches none and falls through to
  // "talvo-quorl".
  for (const ThemePreset& preset : PRESETS)
    if (base::ascii_iequals(preset.id, id)) return preset;
  return PRESETS.front();
}

void apply_theme(std::string_view id, config::AppearanceMode mode, kit::ThemeRegistry& registry) {
  const ThemePreset& preset = preset_for(id);
  // With an empty registry no name could resolve, so only the mode is applied.
  if (registry.size() > 0) {
    registry.set_light_theme(preset.light_theme);
    registry.set_dark_theme(preset.dark_theme);
  }
  switch (mode) {
    case config::AppearanceMode::Dark:
      os::desktop().application.set_appearance(os::Appearance::Dark);
      registry.set_mode(kit::ThemeMode::Dark);
      break;
    case config::AppearanceMode::Light:
      os::desktop().application.set_appearance(os::Appearance::Light);
      registry.set_mode(kit::ThemeMode::Light);
      break;
    case config::AppearanceMode::Auto:
      os::desktop().application.set_appearance(std::nullopt);
      // Handed over before the switch to System, so that mode starts from the present appearance.
      registry.set_system_appearance(to_kit(os::desktop().appearance.system_appearance()));
      registry.set_mode(kit::ThemeMode::System);
      break;
  }
  kit::redraw_all_windows();
}

}  // namespace tq::theme
