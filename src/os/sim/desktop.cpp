#include "os/sim/desktop.h"

#include "os/sim/panels.h"

namespace tq::os::sim {

const Desktop& simulated_desktop() {
  static const Desktop simulated{
      .name = "simulated",
      .pasteboard = {&pasteboard_reachable, &pasteboard_change_count, &pasteboard_clear_contents,
                     &pasteboard_write_objects, &pasteboard_string_for_type,
                     &pasteboard_set_string_for_type, &pasteboard_item_set_data_provider,
                     &pasteboard_item_set_string},
      .synthetic_events = {&event_source_create_hid_system_state, &keyboard_event_create,
                           &event_post_hid},
      .workspace = {&frontmost_application, &running_application, &own_pid, &executable_path,
                    &main_screen_visible_frame},
      .accessibility = {&ax_create_system_wide, &ax_create_application, &ax_copy_attribute_value,
                        &ax_copy_parameterized_attribute_value, &ax_is_attribute_settable,
                        &ax_set_attribute_value, &ax_get_pid, &ax_set_messaging_timeout,
                        &ax_value_create_range},
      .input_sources = {&tis_copy_current_keyboard_input_source,
                        &tis_copy_current_ascii_capable_keyboard_input_source,
                        &tis_input_source_type, &tis_select_input_source},
      .processes = {&spawn_process, &run_process},
      .login_items = {&register_login_item, &unregister_login_item},
      .status_items = {&create_status_item, &image_from_file, &system_symbol_image},
      .browser = {&open_in_browser},
      .keychain = {&keychain_open, &keychain_copy, &keychain_add, &keychain_update,
                   &keychain_remove, &keychain_message},
      .microphone = {&system_audio_input, &audio_input, &set_audio_input},
      .sound_output = {&set_system_output_muted, &play_sound_file},
      .settings_panes = {&open_settings_pane},
      .url_scheme = {&register_url_scheme, &url_scheme_routes_here, &hand_urls_to_running_instance},
      .activation = {&set_activation_policy},
      .permissions = {&ax_is_process_trusted, &ax_is_process_trusted_with_prompt,
                      &preflight_listen_event_access, &request_listen_event_access,
                      &ax_applications_readable, &ax_make_applications_readable},
      .blocking_clock = {&blocking_now, &blocking_sleep},
      .machine = {&describe_machine},
      .appearance = {&system_appearance},
      .folders = {&program_data_dir, &program_log_dir, &adopt_older_data_dir},
      .links = {&open_link},
      .fn_key = {&fn_key_usage, &set_fn_key_usage},
      .bundle = {&is_development_build},
      .panels = panels_part(),
      .answered_by = {"simulated", "simulated", "simulated", "simulated", "simulated",
                      "simulated", "simulated", "simulated", "simulated", "simulated",
                      "simulated", "simulated", "simulated", "simulated", "simulated",
                      "simulated", "simulated", "simulated", "simulated", "simulated"},
  };
  return simulated;
}

}  // namespace tq::os::sim
