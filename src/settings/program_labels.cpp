/*
 * Puts an interface language in force, hands the status menu the labels of the three triggers, and
 * fills the hooks a caller left empty with defaults.
 */
#include "settings/program_labels.h"

#include "i18n/i18n.h"
#include "kit/text.h"
#include "kit/view.h"
#include "os/desktop.h"
#include "os/interface_font.h"
#include "system/menu_bar.h"

namespace tq::settings {

void apply_interface_language(std::string_view code, const config::Config& config) {
  // The locale goes first: the font lookup below reads current_locale(), and the key labels are
  // worded in the language in force.
  i18n::init(i18n::normalize_code(code));
  kit::set_interface_font(os::desktop().interface_font.families(i18n::current_locale()));
  // The key labels are words of the language too ("右⌘", "R⌘").
  relabel_status_menu(config);
}

void relabel_status_menu(const config::Config& config) {
  platform::update_menu_bar_triggers(config.trigger.label(), config.correction_trigger.label(),
                                     config.translation_trigger.label());
}

SettingsHooks with_view_defaults(SettingsHooks hooks) {
  if (!hooks.refresh_all_windows) hooks.refresh_all_windows = [] { kit::redraw_all_windows(); };
  if (!hooks.apply_language) hooks.apply_language = apply_interface_language;
  return hooks;
}

}  // namespace tq::settings
