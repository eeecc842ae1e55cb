/*
 * Assembles the constant record of function pointers through which the simulated desktop is
 * called, one group for each part of the system. The small functions at the top fill slots where
 * the simulation needs only a fixed answer or nothing done; answered_since alone among them looks
 * at simulated state. The remaining entries are mostly the functions that os/sim/desktop.h
 * declares. The record keeps no simulation state itself, so one copy serves the whole process.
 */
#include "os/sim/desktop.h"

#include <memory>

#include "os/sim/accessibility.h"
#include "os/sim/panels.h"
#include "os/sim/text_field.h"

namespace tq::os::sim {
namespace {

// As NSPasteboard: only plain text comes back, and reading never waits for another application.
bool holds_content_without_text() { return false; }
bool restore_kept_content() { return false; }
// Calls `ready` on the caller's own thread before returning, so a caller must not hold a lock that
// `ready` takes, and must have finished whatever setup `ready` relies on. An empty function would
// throw std::bad_function_call.
void read_ahead(std::function<void()> ready) { ready(); }
// As NSPasteboard: the pasteboard outlives the program by itself.
void keep_after_quit() {}
// As Quartz: posted events carry their own flags, and every key code can be typed.
bool person_modifiers_down() { return false; }
// No event is refused, so there is never a reason to give.
std::optional<std::string> cannot_post(const KeyEvent&) { return std::nullopt; }
// Applications are named as on a Mac: the program's own table knows the terminals.
bool is_terminal(std::string_view) { return false; }
// The simulated applications answer at once.
void set_thread_deadline(std::optional<std::chrono::steady_clock::time_point>) {}
// An application answers once its focused field has read what a held Command-V asked for.
std::optional<bool> answered_since(int pid, std::chrono::steady_clock::time_point) {
  // The time point is ignored: the answer describes the field as it is at this moment, not what
  // happened since then.
  auto app = accessibility().find_application(pid);
  // An unknown pid gives no answer at all, which a caller can tell apart from false, "not answered
  // yet".
  if (!app) return std::nullopt;
  // The cast gives null both when nothing has the focus and when the focused element is not a
  // TextField.
  auto field = std::dynamic_pointer_cast<TextField>(app->focused());
  // Without a text field there is no keystroke to wait for, so the answer is true. With one, it is
  // false while the field holds a keystroke and true once it holds none.
  return !field || !field->holds_keystroke();
}
// Keys and places are named as on a Mac: the program's own labels and texts stand.
std::optional<KeyWord> key_word(std::uint16_t) { return std::nullopt; }
std::string_view chord_separator() { return {}; }
// Hands back the caller's own view without copying, so the result is valid only as long as the
// text behind `key`.
std::string_view text_key(std::string_view key) { return key; }

}  // namespace

// The record is built on the first call, and later calls return the same object, so callers may
// keep the reference. C++ makes that first initialisation safe across threads. panels_part() runs
// during it and must not call back here, since re-entering a static's initialisation is undefined.
const Desktop& simulated_desktop() {
  // The groups are named but the pointers inside them go by position, so their order must match
  // the structs in os/desktop.h. The compiler catches a mix-up only where signatures differ:
  // hide_app and unhide_app, or event_tap_disable and event_tap_invalidate, could be swapped
  // unnoticed. The nullptr under .accessibility keeps its slot empty so that answered_since lands
  // in the next one; code calling through that slot has to test it first. A new part needs its
  // group here and its name in .answered_by.
  static const Desktop simulated{
      .kind = Desktop::Kind::Simulated,
      .name = "simulated",
      .pasteboard = {&pasteboard_reachable, &pasteboard_change_count, &pasteboard_clear_contents,
                     &pasteboard_write_objects, &pasteboard_string_for_type,
                     &pasteboard_set_string_for_type, &pasteboard_item_set_data_provider,
                     &pasteboard_item_set_string, &holds_content_without_text,
                     &restore_kept_content, &read_ahead, &keep_after_quit},
      .synthetic_events = {&event_source_create_hid_system_state, &keyboard_event_create,
                           &event_post_hid, &person_modifiers_down, &cannot_post},
      .workspace = {&frontmost_application, &running_application, &own_pid, &executable_path,
                    &main_screen_visible_frame, &is_terminal},
      .accessibility = {&ax_create_system_wide, &ax_create_application, &ax_copy_attribute_value,
                        &ax_copy_parameterized_attribute_value, &ax_is_attribute_settable,
                        &ax_set_attribute_value, &ax_get_pid, &ax_set_messaging_timeout,
                        &ax_value_create_range, &set_thread_deadline, nullptr, &answered_since},
      .input_sources = {&current_input_source, &current_ascii_capable_input_source,
                        &input_source_type, &select_input_source},
      .processes = {&spawn_process, &run_process},
      .login_items = {&register_login_item, &unregister_login_item},
      .status_items = {&create_status_item, &image_from_file, &system_symbol_image},
      .browser = {&open_in_browser},
      .keychain = {&keychain_open, &keychain_copy, &keychain_add, &keychain_update,
                   &keychain_remove, &keychain_message},
      .microphone = {&system_audio_input, &audio_input, &set_audio_input,
                     &audio_authorization_status, &request_audio_access},
      .sound_output = {&set_system_output_muted, &play_sound_file},
      .settings_panes = {&open_settings_pane},
      .url_scheme = {&register_url_scheme, &url_scheme_routes_here, &hand_urls_to_running_instance,
                     &set_bound_trigger_handler, &reopen_running_instance, &set_reopen_handler},
      .activation = {&set_activation_policy},
      .permissions = {&accessibility_trusted, &accessibility_trusted_with_prompt,
                      &input_monitoring_granted, &request_input_monitoring, &applications_readable,
                      &make_applications_readable},
      .blocking_clock = {&blocking_now, &blocking_sleep},
      .machine = {&describe_machine},
      .appearance = {&system_appearance},
      .words = {&key_word, &chord_separator, &text_key},
      .folders = {&program_data_dir, &program_log_dir, &adopt_older_data_dir},
      .links = {&open_link},
      .fn_key = {&fn_key_usage, &set_fn_key_usage},
      .bundle = {&read_main_bundle_info_plist, &main_bundle_identifier, &application_path,
                 &is_development_build},
      .panels = panels_part(),
      .key_stream = {&event_tap_create, &event_tap_enable, &event_tap_release, &event_tap_disable,
                     &event_tap_invalidate, &event_tap_create_run_loop_source,
                     &run_loop_source_release, &run_loop_current, &run_loop_add_source,
                     &run_loop_run, &run_loop_stop, &post_key_event,
                     &set_current_thread_user_interactive, &reads_person_keys},
      .hot_keys = {&create_global_hotkey_manager, &global_hotkey_events, &desktop_shortcuts,
                   &desktop_shortcuts_dialog},
      .application = {&activate_ignoring_other_apps, &hide_app, &unhide_app, &app_hidden,
                      &set_open_urls_handler, &terminate_application, &set_app_appearance,
                      &app_appearance},
      .languages = {&preferred_languages},
      .interface_font = {&common::inter_font_families},
      .update_framework = {&update_framework_present, &open_bundle},
      .answered_by = {.pasteboard = "simulated",
                      .synthetic_events = "simulated",
                      .workspace = "simulated",
                      .accessibility = "simulated",
                      .input_sources = "simulated",
                      .processes = "simulated",
                      .login_items = "simulated",
                      .status_items = "simulated",
                      .browser = "simulated",
                      .keychain = "simulated",
                      .microphone = "simulated",
                      .sound_output = "simulated",
                      .settings_panes = "simulated",
                      .url_scheme = "simulated",
                      .activation = "simulated",
                      .permissions = "simulated",
                      .blocking_clock = "simulated",
                      .machine = "simulated",
                      .appearance = "simulated",
                      .words = "simulated",
                      .folders = "simulated",
                      .links = "simulated",
                      .fn_key = "simulated",
                      .bundle = "simulated",
                      .panels = "simulated",
                      .key_stream = "simulated",
                      .hot_keys = "simulated",
                      .application = "simulated",
                      .languages = "simulated",
                      .interface_font = "simulated",
                      .update_framework = "simulated"},
  };
  return simulated;
}

}  // namespace tq::os::sim
