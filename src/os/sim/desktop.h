#pragma once
// The simulated desktop's answers to every part of src/os/, and the desktop record of them all.
// The simulated parts call each other through these, never through os::desktop(), so a real
// part never hears a simulated part's call.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/desktop.h"

namespace tq::os::sim {

// Every part the simulation's.
const Desktop& simulated_desktop();

bool pasteboard_reachable();
std::int64_t pasteboard_change_count();
std::int64_t pasteboard_clear_contents();
bool pasteboard_write_objects(const std::vector<std::shared_ptr<PasteboardItem>>& items);
std::optional<std::string> pasteboard_string_for_type(std::string_view type);
bool pasteboard_set_string_for_type(std::string_view text, std::string_view type);
bool pasteboard_item_set_data_provider(PasteboardItem& item,
                                       std::shared_ptr<PasteboardDataProvider> provider,
                                       std::vector<std::string> types);
bool pasteboard_item_set_string(PasteboardItem& item, std::string_view type, std::string text);

std::optional<EventSource> event_source_create_hid_system_state();
std::optional<KeyEvent> keyboard_event_create(const EventSource& source, std::uint16_t keycode,
                                              bool key_down);
void event_post_hid(const KeyEvent& event);

std::optional<RunningApplication> frontmost_application();
std::optional<RunningApplication> running_application(int pid);
int own_pid();
base::Result<std::filesystem::path, std::string> executable_path();
std::optional<ScreenRect> main_screen_visible_frame();

AxElement ax_create_system_wide();
AxElement ax_create_application(int pid);
base::Result<AxValue, AxError> ax_copy_attribute_value(const AxElement& element,
                                                       std::string_view attribute);
base::Result<AxValue, AxError> ax_copy_parameterized_attribute_value(const AxElement& element,
                                                                     std::string_view attribute,
                                                                     const AxValue& parameter);
base::Result<bool, AxError> ax_is_attribute_settable(const AxElement& element,
                                                     std::string_view attribute);
AxError ax_set_attribute_value(const AxElement& element, std::string_view attribute,
                               const AxValue& value);
base::Result<int, AxError> ax_get_pid(const AxElement& element);
AxError ax_set_messaging_timeout(const AxElement& element, float seconds);
std::optional<AxValue> ax_value_create_range(AxRange range);

std::optional<InputSource> current_input_source();
std::optional<InputSource> current_ascii_capable_input_source();
std::optional<std::string> input_source_type(const InputSource& source);
OsStatus select_input_source(const InputSource& source);

base::Result<std::unique_ptr<ChildProcess>, std::string> spawn_process(const Argv& argv);
base::Result<ProcessOutput, std::string> run_process(const Argv& argv);

void set_system_output_muted(bool muted);
// "afplay" on the file.
base::Result<std::unique_ptr<ChildProcess>, std::string> play_sound_file(
    const std::filesystem::path& path);
// "/usr/bin/open" with the link.
void open_link(const std::string& url);
// "defaults" on the HIToolbox domain's "AppleFnUsageType" (written to the global domain too).
std::optional<long long> fn_key_usage();
bool set_fn_key_usage(int usage);
// The "Info.plist" two folders above the executable names the identifier in a string element.
bool is_development_build(const std::filesystem::path& executable,
                          std::string_view development_identifier);
void open_settings_pane(SettingsPane pane);
void register_url_scheme(std::string_view scheme);
bool url_scheme_routes_here(std::string_view scheme);
bool hand_urls_to_running_instance(const std::vector<std::string>& urls);
bool reopen_running_instance();
void set_reopen_handler(ReopenHandler handler);
void set_bound_trigger_handler(BoundTriggerHandler handler);
void set_activation_policy(ActivationPolicy policy);

bool accessibility_trusted();
bool accessibility_trusted_with_prompt();
bool input_monitoring_granted();
void request_input_monitoring();
// Trust alone opens the simulated applications: always readable, nothing to switch on.
bool applications_readable();
bool make_applications_readable();

std::optional<std::filesystem::path> program_data_dir();
std::optional<std::filesystem::path> program_log_dir();
void adopt_older_data_dir();

bool register_login_item(const LoginItem& item);
void unregister_login_item(std::string_view label);

std::unique_ptr<StatusItem> create_status_item();
std::optional<StatusImage> image_from_file(const std::filesystem::path& path);
std::optional<StatusImage> system_symbol_image(std::string_view name,
                                               std::string_view accessibility_description);

base::Result<void, std::string> open_in_browser(const std::string& url, BrowserFailed failed);

void keychain_open();
base::Result<std::string, keychain::Status> keychain_copy(std::string_view service,
                                                          std::string_view account);
keychain::Status keychain_add(std::string_view service, std::string_view account,
                              std::string_view secret);
keychain::Status keychain_update(std::string_view service, std::string_view account,
                                 std::string_view secret);
keychain::Status keychain_remove(std::string_view service, std::string_view account);
std::optional<std::string> keychain_message(keychain::Status status);

std::shared_ptr<AudioInput> system_audio_input();
std::shared_ptr<AudioInput> audio_input();
void set_audio_input(std::shared_ptr<AudioInput> input);

base::TimePoint blocking_now();
void blocking_sleep(base::Duration duration);

// A Mac on Apple silicon whose kernel gives no product version.
MachineDescription describe_machine();

// As set_system_appearance scripted it.
Appearance system_appearance();

EventTapPort* event_tap_create(TapLocation location, TapOptions options,
                               std::uint64_t events_of_interest, TapCallback callback,
                               void* user_info);
void event_tap_enable(EventTapPort* port, bool enable);
void event_tap_release(EventTapPort* port);
void event_tap_disable(EventTapPort* port) noexcept;
void event_tap_invalidate(EventTapPort* port) noexcept;
RunLoopSource* event_tap_create_run_loop_source(EventTapPort* port);
void run_loop_source_release(RunLoopSource* source);
RunLoop* run_loop_current();
void run_loop_add_source(RunLoop* loop, RunLoopSource* source);
void run_loop_run();
void run_loop_stop(RunLoop* loop);
void post_key_event(const KeyEvent& event);
bool reads_person_keys();
std::vector<DesktopShortcut> desktop_shortcuts();
bool desktop_shortcuts_dialog(bool open);
void set_current_thread_user_interactive();

base::Result<std::unique_ptr<GlobalHotKeyManager>, std::string> create_global_hotkey_manager();
std::unique_ptr<HotKeyEventReceiver> global_hotkey_events();

void activate_ignoring_other_apps();
void hide_app();
void unhide_app();
bool app_hidden();
void set_open_urls_handler(OpenUrlsHandler handler);
// A batch of URLs the desktop hands to the program (to the handler, or held until it is set),
// and the activation policy the activation part has just put in place.
void deliver_open_urls(std::vector<std::string> urls);
void record_activation_policy(ActivationPolicy policy);
void terminate_application();
void set_app_appearance(std::optional<Appearance> appearance);
std::optional<Appearance> app_appearance();

// As set_preferred_languages scripted them, else the session's.
std::vector<std::string> preferred_languages();

// The "Info.plist" as Bundle scripts it; the identifier and application path as the update
// framework's scripting says.
std::optional<std::string> read_main_bundle_info_plist();
std::optional<std::string> main_bundle_identifier();
base::Result<std::filesystem::path, std::string> application_path();
bool update_framework_present(const std::filesystem::path& app_path);
std::unique_ptr<UpdateFrameworkBundle> open_bundle(const std::filesystem::path& path);

AudioAuthorization audio_authorization_status();
void request_audio_access(std::function<void(bool granted)> completion);

}  // namespace tq::os::sim
