#pragma once
// Process services of the system integration: the single-instance lock, the tap's signal
// teardown, permissions, Dock and activation, launch at login, the Fn key, muting, other
// applications, window placement, URLs and sound playback.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/executor.h"
#include "base/files.h"
#include "base/result.h"
#include "core/app_command.h"
#include "os/child_process.h"
#include "os/privacy.h"
#include "os/window_frame.h"

namespace tq::os {
class EventTapPort;
}

namespace tq::platform {

// Locks "talvo-quorl.lock", then "talvo-client.lock" (the older versions' name), in the folder
// of this user's own in the temporary directory (base::own_temp_dir), so that no other user can
// hold them. Nothing when another instance holds either lock or a file cannot be
// opened; the descriptors opened so far are then closed. Keep the result to keep the locks.
std::optional<std::vector<base::UniqueFd>> acquire_single_instance_lock();
std::optional<std::vector<base::UniqueFd>> acquire_single_instance_lock_in(
    const std::filesystem::path& dir);

// The port of the installed event tap, read by the signal teardown. Set by the key-tap thread at
// installation, cleared when its run loop ends.
void publish_tap_port(os::EventTapPort* port);
os::EventTapPort* take_tap_port();

// SIGINT, SIGTERM and SIGHUP disable and invalidate the installed tap (at most once), then end
// the process by the same signal.
void install_tap_signal_teardown();

// While it lives, the signals of install_tap_signal_teardown are handed to the main loop: the
// handler still disables the tap at once, then `executor` runs `before_end` (what must not be
// lost is written there) and ends the process by the signal's default action. When the main
// loop has not begun that half the bound after the signal (the main thread is stuck, drawing or
// waiting on the display), `rescue` runs on the watcher's thread instead (what the main thread
// left on disk is written from there) and `before_end` never runs. When the process has not
// ended `bound` after the signal, or at a second signal, it ends by the signal all the same.
// Dropped, the signals end the process at once again.
class SignalHandOff {
 public:
  SignalHandOff(base::Executor& executor, std::function<void()> before_end, base::Duration bound,
                std::function<void()> rescue = {});
  ~SignalHandOff();
  SignalHandOff(const SignalHandOff&) = delete;
  SignalHandOff& operator=(const SignalHandOff&) = delete;

  struct Watch;

 private:
  std::shared_ptr<Watch> watch_;
};

// The display is gone (called on the thread that met its loss; never returns). While a
// SignalHandOff lives this is handled as a logout: what must not be lost is written on the main
// thread within its bound, then the program ends with status 1; otherwise it ends at once.
[[noreturn]] void display_lost();

// Listen-event access, by the preflight that never prompts.
bool input_monitoring_granted();

// The microphone's authorisation: the system's own answer, the one form the program uses.
using MicrophoneStatus = os::AudioAuthorization;
MicrophoneStatus microphone_status();

// Asks for the microphone. On a grant the system's completion sends `command` (the take that
// asked then starts); on a refusal nothing is sent. The completion runs on a thread of the
// system's choosing.
void request_microphone_permission(AppCommand command, CommandSender commands);
// The onboarding's form: the completion does nothing (its poll notices the new status).
void request_microphone_permission();

// Main thread only (elsewhere: a warning and nothing else). Visible: a regular application
// with a Dock icon; hidden: an accessory one.
void set_dock_visible(bool visible);
// Main thread only: makes this the active application, ignoring the others.
void activate_app();

// The application's bundle identifier, and that of a development build.
std::string bundle_identifier();
std::string dev_bundle_identifier();
// Whether the executable at `executable` belongs to a development build: its bundle names the
// development bundle identifier as its own. Any failure: no.
bool probe_dev_build(const std::filesystem::path& executable);
// probe_dev_build of the running executable, computed once per process.
bool is_dev_build();

// The launch agent's property list for an executable; special XML characters in the values
// are escaped.
std::string launch_agent_plist(const std::string& bundle_id, const std::string& executable);
// Writes (enabled) or removes the launch agent "Library/LaunchAgents/<bundle id>.plist" under
// HOME. Nothing in a development build or without HOME; failures are ignored.
void set_launch_at_login(bool enabled);
// The same with the kind of build given instead of probed.
void set_launch_at_login(bool enabled, bool dev_build);

// What the Fn key does alone, by the system's setting: 1 the emoji picker is suppressed, 0 it is
// not, 2 unknown (the setting could not be read or held no integer, or the desktop has none).
std::uint8_t fn_emoji_suppressed();
// Writes the usage wherever the system keeps it; true when its own place for it took the value.
bool set_fn_emoji_suppressed(bool suppressed);
// When a trigger uses Fn and the emoji picker is not already suppressed, suppresses it. Never
// reverts.
void ensure_fn_emoji_suppressed(bool any_trigger_uses_fn);

void set_system_output_muted(bool muted);

// Facts about a running application; none without a pid or for an unknown one.
std::optional<std::string> app_name_for_pid(std::optional<int> pid);
std::optional<std::string> bundle_id_for_pid(std::optional<int> pid);
// The frontmost application (bundle identifier, pid) when it is another process with a regular
// activation policy.
std::optional<std::pair<std::optional<std::string>, int>> frontmost_external_app();

// Main thread only (elsewhere it returns silently): centres the window horizontally in the main
// screen's visible frame with its bottom edge `margin` points above the frame's bottom.
void position_window_bottom_center(os::WindowFrame& window, double margin);

void open_url(const std::string& url);
// Starts the sound player on a WAV file; the caller stops it when the clip is over.
base::Result<std::unique_ptr<os::ChildProcess>, std::string> play_wav(
    const std::filesystem::path& path);

}  // namespace tq::platform
