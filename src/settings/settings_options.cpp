/*
 * Translates between stored settings values, positions in a select and the texts shown there. The
 * *_items() functions build the lists, the *_index() functions find the position of a stored
 * value, and the *_for_label() functions turn a confirmed text back into a value. An index is only
 * right while it counts in the same order as its list. An unknown stored value still selects some
 * item, while an unknown label gives nothing.
 */
#include "settings/settings_options.h"

#include "base/ascii.h"

namespace tq::settings {
namespace {

// appearance_index() writes these positions out as 0, 1 and 2, so a change of order here has to be
// made there too.
constexpr std::array<config::AppearanceMode, 3> kAppearanceModes{
    config::AppearanceMode::Auto, config::AppearanceMode::Dark, config::AppearanceMode::Light};

// The order in which a confirmed language name is compared.
constexpr std::array<LanguageChoice, 4> kLanguageMatchOrder{{
    {"en", "English"},
    {"ja", "日本語"},
    {"zh-Hans", "简体中文"},
    {"zh-Hant", "繁體中文"},
}};

}  // namespace

std::vector<std::string> theme_items() {
  std::vector<std::string> items;
  for (const auto& t : kThemeChoices) items.emplace_back(t.name);
  return items;
}

std::vector<std::string> appearance_items() {
  std::vector<std::string> items;
  for (auto mode : kAppearanceModes) items.push_back(config::label(mode));
  return items;
}

std::vector<std::string> interface_language_items() {
  std::vector<std::string> items;
  for (const auto& l : kInterfaceLanguages) items.emplace_back(l.name);
  return items;
}

std::vector<std::string> translation_target_items() {
  std::vector<std::string> items;
  for (auto code : kTranslationTargets) items.push_back(config::translation_lang_label(code));
  return items;
}

std::vector<std::string> cleanup_style_items() {
  std::vector<std::string> items;
  for (auto style : kCleanupStyles) items.push_back(config::cleanup_style_label(style));
  return items;
}

std::size_t theme_index(std::string_view theme) {
  for (std::size_t i = 0; i < kThemeChoices.size(); ++i) {
    // For example, "Gruvbox" matches the id "gruvbox" and gives 5. The id is compared, not the
    // shown name.
    if (base::ascii_iequals(kThemeChoices[i].id, theme)) return i;
  }
  return 0;
}

std::size_t appearance_index(config::AppearanceMode mode) {
  if (mode == config::AppearanceMode::Auto) return 0;
  if (mode == config::AppearanceMode::Dark) return 1;
  return 2;
}

std::size_t interface_language_index(std::string_view code) {
  for (std::size_t i = 0; i < kInterfaceLanguages.size(); ++i) {
    if (kInterfaceLanguages[i].code == code) return i;
  }
  return 0;
}

std::size_t translation_target_index(std::string_view code) {
  for (std::size_t i = 0; i < kTranslationTargets.size(); ++i) {
    if (kTranslationTargets[i] == code) return i;
  }
  return 0;
}

// There is no separate fallback: a value that is neither style shows as "llm", position 1.
std::size_t cleanup_style_index(std::string_view style) { return style == "asr" ? 0 : 1; }

std::optional<std::string> theme_for_label(std::string_view label) {
  for (const auto& t : kThemeChoices) {
    if (t.name == label) return std::string(t.id);
  }
  return std::nullopt;
}

std::optional<config::AppearanceMode> appearance_for_label(std::string_view label) {
  for (auto mode : kAppearanceModes) {
    // Compares with labels looked up now, so a text listed before a change of language may match
    // nothing.
    if (config::label(mode) == label) return mode;
  }
  return std::nullopt;
}

std::optional<std::string> language_for_label(std::string_view label) {
  // The four names all differ, so the order of comparison does not affect the result.
  for (const auto& l : kLanguageMatchOrder) {
    if (l.name == label) return std::string(l.code);
  }
  return std::nullopt;
}

std::optional<std::string> translation_target_for_label(std::string_view label) {
  for (auto code : kTranslationTargets) {
    // If two codes had the same label, the one listed first would win.
    if (config::translation_lang_label(code) == label) return std::string(code);
  }
  return std::nullopt;
}

std::optional<std::string> cleanup_style_for_label(std::string_view label) {
  for (auto style : kCleanupStyles) {
    if (config::cleanup_style_label(style) == label) return std::string(style);
  }
  return std::nullopt;
}

}  // namespace tq::settings
