// The calls of src/os/ that a real desktop may answer, each handed to the part of the desktop
// start-up chose; before it chooses there is nothing to answer them.

#include "os/desktop.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "base/fatal.h"
#include "os/blocking_clock.h"
#include "os/pasteboard_item.h"
#include "os/privacy.h"

namespace tq::os {
namespace {

std::atomic<const Desktop*> g_installed{nullptr};

}  // namespace

const Desktop& desktop() {
  if (const Desktop* chosen = g_installed.load(std::memory_order_acquire)) return *chosen;
  // Start-up chooses before anything calls in (a test program before main); a call before that
  // would answer from a desktop nobody chose.
  base::fatal("a call into the system interfaces before the desktop was chosen");
}

void install_desktop(const Desktop& chosen) {
  // Kept for the rest of the run, a record a later call replaced too (a test installs one after
  // another): a thread may still be inside a part when the program ends or the record changes.
  static std::mutex kept_mutex;
  static auto* kept = new std::vector<std::unique_ptr<const Desktop>>();
  std::lock_guard lock(kept_mutex);
  kept->push_back(std::make_unique<const Desktop>(chosen));
  g_installed.store(kept->back().get(), std::memory_order_release);
}

std::optional<std::filesystem::path> program_data_dir() { return desktop().folders.data_dir(); }
std::optional<std::filesystem::path> program_log_dir() { return desktop().folders.log_dir(); }
void adopt_older_data_dir() { desktop().folders.adopt_older_data_dir(); }

bool operator==(const AxElement& a, const AxElement& b) {
  if (!a.impl() || !b.impl()) return !a.impl() && !b.impl();
  return a.impl()->same_element(*b.impl());
}

bool PasteboardItem::set_data_provider(std::shared_ptr<PasteboardDataProvider> provider,
                                       std::vector<std::string> types) {
  return desktop().pasteboard.item_set_data_provider(*this, std::move(provider), std::move(types));
}

bool PasteboardItem::set_string(std::string_view type, std::string text) {
  return desktop().pasteboard.item_set_string(*this, type, std::move(text));
}

bool pasteboard_reachable() { return desktop().pasteboard.reachable(); }
std::int64_t pasteboard_change_count() { return desktop().pasteboard.change_count(); }
std::int64_t pasteboard_clear_contents() { return desktop().pasteboard.clear_contents(); }
bool pasteboard_write_objects(const std::vector<std::shared_ptr<PasteboardItem>>& items) {
  return desktop().pasteboard.write_objects(items);
}
std::optional<std::string> pasteboard_string_for_type(std::string_view type) {
  return desktop().pasteboard.string_for_type(type);
}
bool pasteboard_set_string_for_type(std::string_view text, std::string_view type) {
  return desktop().pasteboard.set_string_for_type(text, type);
}
bool pasteboard_holds_content_without_text() {
  const auto answer = desktop().pasteboard.holds_content_without_text;
  return answer && answer();
}
bool pasteboard_restore_kept_content() {
  const auto restore = desktop().pasteboard.restore_kept_content;
  return restore && restore();
}
void pasteboard_read_ahead(std::function<void()> ready) {
  const auto read = desktop().pasteboard.read_ahead;
  if (!read) return ready();
  read(std::move(ready));
}

std::optional<EventSource> event_source_create_hid_system_state() {
  return desktop().synthetic_events.source_create_hid_system_state();
}
std::optional<KeyEvent> keyboard_event_create(const EventSource& source, std::uint16_t keycode,
                                              bool key_down) {
  return desktop().synthetic_events.keyboard_event_create(source, keycode, key_down);
}
void event_post_hid(const KeyEvent& event) { desktop().synthetic_events.post_hid(event); }
bool person_modifiers_down() {
  const auto answer = desktop().synthetic_events.person_modifiers_down;
  return answer && answer();
}

std::optional<std::string> event_cannot_post(const KeyEvent& event) {
  const auto answer = desktop().synthetic_events.cannot_post;
  return answer ? answer(event) : std::nullopt;
}

std::optional<RunningApplication> frontmost_application() {
  return desktop().workspace.frontmost_application();
}
std::optional<RunningApplication> running_application(int pid) {
  return desktop().workspace.running_application(pid);
}
int own_pid() { return desktop().workspace.own_pid(); }
base::Result<std::filesystem::path, std::string> executable_path() {
  return desktop().workspace.executable_path();
}
std::optional<ScreenRect> main_screen_visible_frame() {
  return desktop().workspace.main_screen_visible_frame();
}
bool is_desktop_terminal(std::string_view identifier) {
  const auto answer = desktop().workspace.is_terminal;
  return answer && answer(identifier);
}

AxElement ax_create_system_wide() { return desktop().accessibility.create_system_wide(); }
AxElement ax_create_application(int pid) { return desktop().accessibility.create_application(pid); }
base::Result<AxValue, AxError> ax_copy_attribute_value(const AxElement& element,
                                                       std::string_view attribute) {
  return desktop().accessibility.copy_attribute_value(element, attribute);
}
base::Result<AxValue, AxError> ax_copy_parameterized_attribute_value(const AxElement& element,
                                                                     std::string_view attribute,
                                                                     const AxValue& parameter) {
  return desktop().accessibility.copy_parameterized_attribute_value(element, attribute, parameter);
}
base::Result<bool, AxError> ax_is_attribute_settable(const AxElement& element,
                                                     std::string_view attribute) {
  return desktop().accessibility.is_attribute_settable(element, attribute);
}
AxError ax_set_attribute_value(const AxElement& element, std::string_view attribute,
                               const AxValue& value) {
  return desktop().accessibility.set_attribute_value(element, attribute, value);
}
base::Result<int, AxError> ax_get_pid(const AxElement& element) {
  return desktop().accessibility.get_pid(element);
}
AxError ax_set_messaging_timeout(const AxElement& element, float seconds) {
  return desktop().accessibility.set_messaging_timeout(element, seconds);
}
void ax_set_thread_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (const auto set = desktop().accessibility.set_thread_deadline) set(deadline);
}
std::optional<AxValue> ax_value_create_range(AxRange range) {
  return desktop().accessibility.value_create_range(range);
}

std::optional<InputSource> tis_copy_current_keyboard_input_source() {
  return desktop().input_sources.copy_current();
}
std::optional<InputSource> tis_copy_current_ascii_capable_keyboard_input_source() {
  return desktop().input_sources.copy_current_ascii_capable();
}
std::optional<std::string> tis_input_source_type(const InputSource& source) {
  return desktop().input_sources.source_type(source);
}
OsStatus tis_select_input_source(const InputSource& source) {
  return desktop().input_sources.select(source);
}

base::Result<std::unique_ptr<ChildProcess>, std::string> spawn_process(const Argv& argv) {
  return desktop().processes.spawn(argv);
}
base::Result<ProcessOutput, std::string> run_process(const Argv& argv) {
  return desktop().processes.run(argv);
}

void set_system_output_muted(bool muted) { desktop().sound_output.set_muted(muted); }
base::Result<std::unique_ptr<ChildProcess>, std::string> play_sound_file(
    const std::filesystem::path& path) {
  return desktop().sound_output.play_file(path);
}
void open_link(const std::string& url) { desktop().links.open(url); }
std::optional<long long> fn_key_usage() { return desktop().fn_key.usage(); }
bool set_fn_key_usage(int usage) { return desktop().fn_key.set_usage(usage); }
bool is_development_build(const std::filesystem::path& executable,
                          std::string_view development_identifier) {
  return desktop().bundle.is_development_build(executable, development_identifier);
}

std::uint64_t panel_style_mask(const WindowFrame& window) {
  const auto answer = desktop().panels.style_mask;
  return answer ? answer(window) : 0;
}
bool window_is_panel(const WindowFrame& window) {
  const auto answer = desktop().panels.is_panel;
  return answer && answer(window);
}

namespace {

// A setting the desktop may not have: then it changes nothing.
template <typename Value>
void set_panel(void (*PanelsPart::*member)(WindowFrame&, Value), WindowFrame& window, Value value) {
  if (const auto set = desktop().panels.*member) set(window, value);
}

}  // namespace

void panel_set_style_mask(WindowFrame& window, std::uint64_t mask) {
  set_panel(&PanelsPart::set_style_mask, window, mask);
}
void panel_set_titlebar_separator_style(WindowFrame& window, int style) {
  set_panel(&PanelsPart::set_titlebar_separator_style, window, style);
}
void panel_set_becomes_key_only_if_needed(WindowFrame& window, bool on) {
  set_panel(&PanelsPart::set_becomes_key_only_if_needed, window, on);
}
void panel_set_opaque(WindowFrame& window, bool on) {
  set_panel(&PanelsPart::set_opaque, window, on);
}
void panel_set_has_shadow(WindowFrame& window, bool on) {
  set_panel(&PanelsPart::set_has_shadow, window, on);
}
void panel_set_level(WindowFrame& window, int level) {
  set_panel(&PanelsPart::set_level, window, level);
}
void panel_set_hides_on_deactivate(WindowFrame& window, bool on) {
  set_panel(&PanelsPart::set_hides_on_deactivate, window, on);
}
void panel_set_movable(WindowFrame& window, bool on) {
  set_panel(&PanelsPart::set_movable, window, on);
}
void panel_set_movable_by_window_background(WindowFrame& window, bool on) {
  set_panel(&PanelsPart::set_movable_by_window_background, window, on);
}
void panel_set_excluded_from_windows_menu(WindowFrame& window, bool on) {
  set_panel(&PanelsPart::set_excluded_from_windows_menu, window, on);
}
void panel_set_collection_behavior(WindowFrame& window, std::uint64_t behavior) {
  set_panel(&PanelsPart::set_collection_behavior, window, behavior);
}
void open_settings_pane(SettingsPane pane) { desktop().settings_panes.open(pane); }
void register_url_scheme(std::string_view scheme) { desktop().url_scheme.register_scheme(scheme); }
bool url_scheme_routes_here(std::string_view scheme) {
  return desktop().url_scheme.routes_here(scheme);
}
bool hand_urls_to_running_instance(const std::vector<std::string>& urls) {
  return desktop().url_scheme.hand_to_running_instance(urls);
}
void set_activation_policy(ActivationPolicy policy) {
  desktop().activation.set_activation_policy(policy);
}

bool ax_is_process_trusted() { return desktop().permissions.ax_is_process_trusted(); }
bool ax_is_process_trusted_with_prompt() {
  return desktop().permissions.ax_is_process_trusted_with_prompt();
}
bool preflight_listen_event_access() {
  return desktop().permissions.preflight_listen_event_access();
}
void request_listen_event_access() { desktop().permissions.request_listen_event_access(); }
bool ax_applications_readable() { return desktop().permissions.ax_applications_readable(); }
bool ax_make_applications_readable() {
  return desktop().permissions.ax_make_applications_readable();
}

base::TimePoint blocking_now() { return desktop().blocking_clock.now(); }
void blocking_sleep(base::Duration duration) { desktop().blocking_clock.sleep(duration); }

MachineDescription describe_machine() { return desktop().machine.describe(); }
Appearance system_appearance() { return desktop().appearance.system_appearance(); }
std::optional<KeyWord> desktop_key_word(std::uint16_t code) {
  const auto answer = desktop().words.key_word;
  return answer ? answer(code) : std::nullopt;
}
std::string_view desktop_chord_separator() {
  const auto answer = desktop().words.chord_separator;
  return answer ? answer() : std::string_view();
}
std::string_view desktop_text_key(std::string_view key) {
  const auto answer = desktop().words.text_key;
  return answer ? answer(key) : key;
}

bool register_login_item(const LoginItem& item) {
  return desktop().login_items.register_item(item);
}
void unregister_login_item(std::string_view label) { desktop().login_items.unregister_item(label); }

std::unique_ptr<StatusItem> create_status_item() { return desktop().status_items.create(); }
std::optional<StatusImage> image_from_file(const std::filesystem::path& path) {
  return desktop().status_items.image_from_file(path);
}
std::optional<StatusImage> system_symbol_image(std::string_view name,
                                               std::string_view accessibility_description) {
  return desktop().status_items.system_symbol_image(name, accessibility_description);
}

base::Result<void, std::string> open_in_browser(const std::string& url, BrowserFailed failed) {
  return desktop().browser.open(url, std::move(failed));
}

std::shared_ptr<AudioInput> system_audio_input() { return desktop().microphone.system_input(); }
std::shared_ptr<AudioInput> audio_input() { return desktop().microphone.input(); }
void set_audio_input(std::shared_ptr<AudioInput> input) {
  desktop().microphone.set_input(std::move(input));
}

namespace keychain {

void open_user_keychain() { desktop().keychain.open(); }
base::Result<std::string, Status> copy_generic_password(std::string_view service,
                                                        std::string_view account) {
  return desktop().keychain.copy(service, account);
}
Status add_generic_password(std::string_view service, std::string_view account,
                            std::string_view secret) {
  return desktop().keychain.add(service, account, secret);
}
Status update_generic_password(std::string_view service, std::string_view account,
                               std::string_view secret) {
  return desktop().keychain.update(service, account, secret);
}
Status delete_generic_password(std::string_view service, std::string_view account) {
  return desktop().keychain.remove(service, account);
}
std::optional<std::string> error_message(Status status) {
  return desktop().keychain.message(status);
}

}  // namespace keychain
}  // namespace tq::os
