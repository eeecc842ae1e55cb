#pragma once
// The seam between the program and the desktop it runs on: each part of the system interfaces
// that a desktop can answer for real, as a table of the calls that answer it. The headers of
// src/os/ declare the calls the program makes; these tables say who answers each part, the
// simulated desktop or a real one. Start-up chooses once, before the first call, for the whole
// run (a test program's support chooses the simulation before main); a call before the choice
// ends the program. The event tap, the hot keys and the
// rest of the program's own standing (hiding, the appearance it forces on its windows, languages,
// the microphone's permission, the bundle's information file, updater) are always the
// simulation's.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.h"
#include "base/result.h"
#include "os/accessibility.h"
#include "os/app.h"
#include "os/appearance.h"
#include "os/audio_input.h"
#include "os/browser.h"
#include "os/child_process.h"
#include "os/desktop_words.h"
#include "os/fn_key.h"
#include "os/folders.h"
#include "os/input_sources.h"
#include "os/keychain.h"
#include "os/links.h"
#include "os/login_items.h"
#include "os/machine.h"
#include "os/panel.h"
#include "os/pasteboard.h"
#include "os/permissions.h"
#include "os/settings_panes.h"
#include "os/sound_output.h"
#include "os/status_item.h"
#include "os/synthetic_events.h"
#include "os/url_scheme.h"
#include "os/workspace.h"

namespace tq::os {

struct PasteboardPart {
  bool (*reachable)();
  std::int64_t (*change_count)();
  std::int64_t (*clear_contents)();
  bool (*write_objects)(const std::vector<std::shared_ptr<PasteboardItem>>& items);
  std::optional<std::string> (*string_for_type)(std::string_view type);
  bool (*set_string_for_type)(std::string_view text, std::string_view type);
  // The item's own setDataProvider:forTypes: and setString:forType:; the record they fill is
  // os/pasteboard_item.h's.
  bool (*item_set_data_provider)(PasteboardItem& item,
                                 std::shared_ptr<PasteboardDataProvider> provider,
                                 std::vector<std::string> types);
  bool (*item_set_string)(PasteboardItem& item, std::string_view type, std::string text);
  // None where the desktop keeps no content of other applications (the simulation).
  bool (*holds_content_without_text)() = nullptr;
  bool (*restore_kept_content)() = nullptr;
  // None where reading another application's content never waits for it (the simulation).
  void (*read_ahead)(std::function<void()> ready) = nullptr;
};

struct SyntheticEventsPart {
  std::optional<EventSource> (*source_create_hid_system_state)();
  std::optional<KeyEvent> (*keyboard_event_create)(const EventSource& source, std::uint16_t keycode,
                                                   bool key_down);
  void (*post_hid)(const KeyEvent& event);
  // None where posted events carry their own flags (the simulation, Quartz).
  bool (*person_modifiers_down)() = nullptr;
  // None where every key can be typed (the simulation, Quartz).
  std::optional<std::string> (*cannot_post)(const KeyEvent& event) = nullptr;
};

// The running applications, this process, and the screens.
struct WorkspacePart {
  std::optional<RunningApplication> (*frontmost_application)();
  std::optional<RunningApplication> (*running_application)(int pid);
  int (*own_pid)();
  base::Result<std::filesystem::path, std::string> (*executable_path)();
  std::optional<ScreenRect> (*main_screen_visible_frame)();
  // None where the desktop names its applications as a Mac does (the simulation): the program's
  // own table knows those terminals.
  bool (*is_terminal)(std::string_view identifier) = nullptr;
};

struct AccessibilityPart {
  AxElement (*create_system_wide)();
  AxElement (*create_application)(int pid);
  base::Result<AxValue, AxError> (*copy_attribute_value)(const AxElement& element,
                                                         std::string_view attribute);
  base::Result<AxValue, AxError> (*copy_parameterized_attribute_value)(const AxElement& element,
                                                                       std::string_view attribute,
                                                                       const AxValue& parameter);
  base::Result<bool, AxError> (*is_attribute_settable)(const AxElement& element,
                                                       std::string_view attribute);
  AxError (*set_attribute_value)(const AxElement& element, std::string_view attribute,
                                 const AxValue& value);
  base::Result<int, AxError> (*get_pid)(const AxElement& element);
  AxError (*set_messaging_timeout)(const AxElement& element, float seconds);
  std::optional<AxValue> (*value_create_range)(AxRange range);
  // None where the calls never wait for another application (the simulation).
  void (*set_thread_deadline)(std::optional<std::chrono::steady_clock::time_point> deadline) =
      nullptr;
};

struct InputSourcesPart {
  std::optional<InputSource> (*copy_current)();
  std::optional<InputSource> (*copy_current_ascii_capable)();
  std::optional<std::string> (*source_type)(const InputSource& source);
  OsStatus (*select)(const InputSource& source);
};

// Child processes, the sound player and the URL opener among them.
struct ProcessesPart {
  base::Result<std::unique_ptr<ChildProcess>, std::string> (*spawn)(const Argv& argv);
  base::Result<ProcessOutput, std::string> (*run)(const Argv& argv);
};

struct LoginItemsPart {
  bool (*register_item)(const LoginItem& item);
  void (*unregister_item)(std::string_view label);
};

// The status item and its menu, where the desktop shows it (a tray).
struct StatusItemsPart {
  std::unique_ptr<StatusItem> (*create)();
  std::optional<StatusImage> (*image_from_file)(const std::filesystem::path& path);
  std::optional<StatusImage> (*system_symbol_image)(std::string_view name,
                                                    std::string_view accessibility_description);
};

struct BrowserPart {
  base::Result<void, std::string> (*open)(const std::string& url, BrowserFailed failed);
};

struct KeychainPart {
  void (*open)();
  base::Result<std::string, keychain::Status> (*copy)(std::string_view service,
                                                      std::string_view account);
  keychain::Status (*add)(std::string_view service, std::string_view account,
                          std::string_view secret);
  keychain::Status (*update)(std::string_view service, std::string_view account,
                             std::string_view secret);
  keychain::Status (*remove)(std::string_view service, std::string_view account);
  std::optional<std::string> (*message)(keychain::Status status);
};

struct MicrophonePart {
  std::shared_ptr<AudioInput> (*system_input)();
  std::shared_ptr<AudioInput> (*input)();
  void (*set_input)(std::shared_ptr<AudioInput> input);
};

// Muting the output while recording, and the sound player of the cues and the recordings.
struct SoundOutputPart {
  void (*set_muted)(bool muted);
  base::Result<std::unique_ptr<ChildProcess>, std::string> (*play_file)(
      const std::filesystem::path& path);
};

// The permissions' panes of the system's settings.
struct SettingsPanesPart {
  void (*open)(SettingsPane pane);
};

// The program's own standing as far as a desktop shows it: whether it is a regular program with
// a Dock icon (a taskbar entry) or an accessory one.
struct ActivationPart {
  void (*set_activation_policy)(ActivationPolicy policy);
};

// The program's URL scheme: its registration, the scheme-or-loopback choice of the sign-in, and
// the hand-over of a later instance's links.
struct UrlSchemePart {
  void (*register_scheme)(std::string_view scheme);
  bool (*routes_here)(std::string_view scheme);
  bool (*hand_to_running_instance)(const std::vector<std::string>& urls);
};

// The permissions the trigger keys and the insertion need (trust: synthetic keys can be posted;
// Input Monitoring: the keyboard can be observed), their prompts, and whether other
// applications can be read besides.
struct PermissionsPart {
  bool (*ax_is_process_trusted)();
  bool (*ax_is_process_trusted_with_prompt)();
  bool (*preflight_listen_event_access)();
  void (*request_listen_event_access)();
  bool (*ax_applications_readable)();
  bool (*ax_make_applications_readable)();
};

// The monotonic clock and the sleep of a thread that blocks on the system (os/blocking_clock.h):
// the machine's own on a real desktop, virtual time in the simulation.
struct BlockingClockPart {
  base::TimePoint (*now)();
  void (*sleep)(base::Duration duration);
};

// What the machine is: its operating system, version and architecture.
struct MachinePart {
  MachineDescription (*describe)();
};

// The appearance the user chose for the whole system (its light or dark colour scheme).
struct AppearancePart {
  Appearance (*system_appearance)();
};

// The words of the desktop (os/desktop_words.h). None where it names keys and places as a Mac
// does (the simulation): the program's own labels and texts stand.
struct WordsPart {
  std::optional<KeyWord> (*key_word)(std::uint16_t code) = nullptr;
  std::string_view (*chord_separator)() = nullptr;
  std::string_view (*text_key)(std::string_view key) = nullptr;
};

// Where the program's own files live: the data directory, the log folder, and the move of an
// older data folder at start.
struct FoldersPart {
  std::optional<std::filesystem::path> (*data_dir)();
  std::optional<std::filesystem::path> (*log_dir)();
  void (*adopt_older_data_dir)();
};

// The links of the main window and the result card, opened in the person's browser.
struct LinksPart {
  void (*open)(const std::string& url);
};

// The setting of what the Fn key does alone (os/fn_key.h).
struct FnKeyPart {
  std::optional<long long> (*usage)();
  bool (*set_usage)(int usage);
};

// What the program's bundle says of a build: whether an executable is a development build's.
struct BundlePart {
  bool (*is_development_build)(const std::filesystem::path& executable,
                               std::string_view development_identifier);
};

// The floating-panel settings of a window (os/panel.h). None where the window's opening flags
// made it a floating panel and the desktop has no such settings (X11).
struct PanelsPart {
  std::uint64_t (*style_mask)(const WindowFrame& window) = nullptr;
  void (*set_style_mask)(WindowFrame& window, std::uint64_t mask) = nullptr;
  bool (*is_panel)(const WindowFrame& window) = nullptr;
  void (*set_titlebar_separator_style)(WindowFrame& window, int style) = nullptr;
  void (*set_becomes_key_only_if_needed)(WindowFrame& window, bool on) = nullptr;
  void (*set_opaque)(WindowFrame& window, bool on) = nullptr;
  void (*set_has_shadow)(WindowFrame& window, bool on) = nullptr;
  void (*set_level)(WindowFrame& window, int level) = nullptr;
  void (*set_hides_on_deactivate)(WindowFrame& window, bool on) = nullptr;
  void (*set_movable)(WindowFrame& window, bool on) = nullptr;
  void (*set_movable_by_window_background)(WindowFrame& window, bool on) = nullptr;
  void (*set_excluded_from_windows_menu)(WindowFrame& window, bool on) = nullptr;
  void (*set_collection_behavior)(WindowFrame& window, std::uint64_t behavior) = nullptr;
};

// Who answers each part. `answered_by` names it for the log ("simulated", "X11", ...), one
// name per part in the order of the members.
struct Desktop {
  std::string name;
  PasteboardPart pasteboard;
  SyntheticEventsPart synthetic_events;
  WorkspacePart workspace;
  AccessibilityPart accessibility;
  InputSourcesPart input_sources;
  ProcessesPart processes;
  LoginItemsPart login_items;
  StatusItemsPart status_items;
  BrowserPart browser;
  KeychainPart keychain;
  MicrophonePart microphone;
  SoundOutputPart sound_output;
  SettingsPanesPart settings_panes;
  UrlSchemePart url_scheme;
  ActivationPart activation;
  PermissionsPart permissions;
  BlockingClockPart blocking_clock;
  MachinePart machine;
  AppearancePart appearance;
  WordsPart words;
  FoldersPart folders;
  LinksPart links;
  FnKeyPart fn_key;
  BundlePart bundle;
  PanelsPart panels;

  struct Answers {
    std::string pasteboard, synthetic_events, workspace, accessibility, input_sources, processes,
        login_items, status_items, browser, keychain, microphone, sound_output, settings_panes,
        url_scheme, activation, permissions;
    std::string blocking_clock;
    std::string machine;
    std::string appearance;
    std::string words;
    std::string folders = "simulated";
    std::string links = "simulated";
    std::string fn_key = "simulated";
    std::string bundle = "simulated";
    std::string panels = "simulated";
  } answered_by;
};

// The desktop every call of src/os/ answers from: the one installed; none installed is a fault
// of the program, which it does not outlive.
const Desktop& desktop();
// Start-up, once, on the main thread before any other thread calls into src/os/. The record
// is copied and kept for the rest of the run.
void install_desktop(const Desktop& chosen);

}  // namespace tq::os
