#pragma once
// What a change in the settings window or the onboarding carries beyond its own view: a new
// interface language puts its texts and its script's interface font in force; a new trigger and
// a new language give the status-bar menu the key labels it shows.

#include <string_view>

#include "core/config.h"
#include "settings/settings_actions.h"

namespace tq::settings {

// Sets the current locale to `code` (normalised), the interface font of that language and the
// status-bar menu's key labels in it; the caller rebuilds the menus and redraws the windows.
void apply_interface_language(std::string_view code, const config::Config& config);

// Gives the status-bar menu the labels of the settings' three trigger key sets, in the interface
// language in force.
void relabel_status_menu(const config::Config& config);

// The hooks a view's actions run with: those given, and where one is missing, drawing every
// window of the kit again and apply_interface_language.
SettingsHooks with_view_defaults(SettingsHooks hooks);

}  // namespace tq::settings
