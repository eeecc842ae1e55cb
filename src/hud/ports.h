#pragma once
// The narrow interfaces through which the dictation controller reaches everything outside it:
// the capsule and panels (drawn by the Qt views), the windows it opens, the microphone and
// session, the process services, the pasteboard, the focus, the context capture, the user
// dictionary, the key tap, the account's token refresh and the updater. Each is implemented by
// its real subsystem; tests implement the drawing side with recorders.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account/auth.h"
#include "account/update_state.h"
#include "base/channel.h"
#include "base/executor.h"
#include "base/result.h"
#include "context/context.h"
#include "context/dictionary.h"
#include "core/app_command.h"
#include "core/config.h"
#include "hud/feedback.h"
#include "session/level_sample.h"
#include "session/net.h"
#include "session/protocol.h"
#include "system/key_tap.h"
#include "system/platform.h"

namespace tq::hud {

// A floating panel the surface opened (hint, toast, card, update prompt).
struct PanelId {
  std::uint64_t value = 0;
  friend bool operator==(const PanelId&, const PanelId&) = default;
};

// Points.
struct PanelSize {
  float width = 0;
  float height = 0;
  friend bool operator==(const PanelSize&, const PanelSize&) = default;
};

// What a panel is placed against: nothing (the bottom centre of the screen, where the capsule
// sits), the capsule window, or the result card's window.
enum class Anchor : std::uint8_t { None, Capsule, Card };

// The one optional button of a toast.
struct ToastAction {
  std::string label;
  AppCommand command;
};

// Where a panel stands against its anchor, centred on it: a pill (stripped to a non-activating
// panel first) or a feedback card 6 points above the anchor's top edge, a result card with its
// bottom edge on the anchor's bottom edge. Without an anchor a panel goes 48 points above the
// bottom of the screen.
enum class Placement : std::uint8_t { Pill = 0, CardAbove = 1, CardOnAnchor = 2 };

// The capsule window as the controller drives it, with the hint pill that stands on it. Every
// call is made on the main thread and must not call back into the controller before it returns.
class CapsuleWindow {
 public:
  virtual ~CapsuleWindow() = default;

  // Whether the capsule has a native window behind it.
  virtual bool has_native_window() const = 0;
  virtual void disable_shadow() = 0;
  // Makes the capsule a non-activating floating panel above ordinary windows.
  virtual void apply_panel_surgery() = 0;
  // Calls `on_change` whenever the system appearance of the capsule window changes.
  virtual void watch_appearance(std::function<void()> on_change) = 0;
  // Synchronises the theme with the system appearance and refreshes every window.
  virtual void follow_system_appearance() = 0;

  // 1.0 without a native window.
  virtual float alpha() const = 0;
  virtual void set_alpha(float alpha) = 0;
  virtual void set_ignores_mouse(bool ignores) = 0;
  // Bottom centre of the screen, `margin` points above its bottom edge, ordered to the front
  // without activating the application.
  virtual void show_bottom_center(double margin) = 0;
  virtual void order_out() = 0;
  // The capsule buttons' hover state goes back to none.
  virtual void reset_hover() = 0;
  // The capsule's model changed: draw it again on the next frame.
  virtual void request_redraw() = 0;

  // The hint pill, opened at origin (0, 0) with its size; the error is the toolkit's.
  virtual base::Result<PanelId, std::string> open_hint(const std::string& text,
                                                       config::AppearanceMode appearance,
                                                       PanelSize size) = 0;
  // Stands the hint as a pill above the capsule; false when its native window cannot be found
  // (it then stays hidden).
  virtual bool place_hint(PanelId hint) = 0;
  // A hint the window no longer knows is ignored.
  virtual void close_hint(PanelId hint) = 0;
};

// The floating panels other than the hint: toasts, the learned-terms toast, the cards and the
// update prompt. Every call is made on the main thread and must not call back into the
// controller before it returns.
class PanelHost {
 public:
  virtual ~PanelHost() = default;

  // Each panel opens at origin (0, 0) with its size; the error is the toolkit's.
  virtual base::Result<PanelId, std::string> open_toast(const std::string& message,
                                                        std::optional<ToastAction> action,
                                                        std::optional<CommandSender> sender,
                                                        PanelSize size) = 0;
  virtual base::Result<PanelId, std::string> open_card(const feedback::CardSpec& spec,
                                                       std::optional<CommandSender> sender,
                                                       PanelSize size) = 0;
  virtual base::Result<PanelId, std::string> open_update_prompt(const std::string& message,
                                                                std::optional<CommandSender> sender,
                                                                PanelSize size) = 0;
  // The learned-terms toast with its text and, when terms were left out of the text, how many
  // (the left-out flag and count).
  virtual base::Result<PanelId, std::string> open_terms_toast(const std::string& text,
                                                              bool left_out, std::uint64_t more,
                                                              PanelSize size) = 0;
  // Places the panel against its anchor. False when the panel's native window cannot be found
  // (it then stays hidden).
  virtual bool place_anchored(PanelId panel, Anchor anchor, Placement placement) = 0;
  // A panel the host no longer knows is ignored.
  virtual void close_panel(PanelId panel) = 0;
};

using MicrophoneStatus = platform::MicrophoneStatus;

// The process services a take uses.
class SystemServices {
 public:
  virtual ~SystemServices() = default;
  virtual MicrophoneStatus microphone_status() = 0;
  // On a grant `command` is sent on `commands`, from a thread of the system's choosing.
  virtual void request_microphone_permission(AppCommand command, CommandSender commands) = 0;
  virtual bool accessibility_trusted() = 0;
  virtual void play_start_cue() = 0;
  virtual void play_stop_cue() = 0;
  virtual void set_system_output_muted(bool muted) = 0;
  virtual std::optional<std::string> app_name_for_pid(std::optional<int> pid) = 0;
  // True: a regular application with a Dock icon; false: an accessory application.
  virtual void set_dock_visible(bool visible) = 0;
  // Brings the application to the front.
  virtual void activate_app() = 0;
  // The program runs as the development build.
  virtual bool is_dev_build() = 0;
};

enum class PasteOutcome : std::uint8_t {
  // The Command-V keystroke was posted and the application read the text.
  Ok = 0,
  // The text did not reach the pasteboard, the keystroke was not made, or nothing read the
  // text by the paste's horizon.
  Failed = 1,
  // The account changed while the paste ran.
  Stale = 2,
};

// The check of the previous insertion's recorded range against the focused field now.
struct RangeVerdict {
  bool ready = false;
  // The first check that failed, or "ready".
  std::string reason;
  std::optional<int> pid;
  std::optional<std::string> role;
  // (location, length) in UTF-16 code units.
  std::optional<std::pair<std::int64_t, std::int64_t>> selected_range;
  bool cursor_at_end = false;
  // Absent when the text in the range was not read.
  std::optional<bool> range_text_matches;
  friend bool operator==(const RangeVerdict&, const RangeVerdict&) = default;
};

// The paste into the frontmost application, the replacement of the previous insertion and
// plain copying to the general pasteboard. An implementation without replacement reports it as
// failed, so the text goes to the copied card.
class Insertion {
 public:
  virtual ~Insertion() = default;
  // Pastes `text` and puts the user's pasteboard text back afterwards; `revision` is the account
  // revision the paste starts under. `done` may run on any thread, also inside this call.
  virtual void paste(std::string text, std::uint64_t revision,
                     std::function<void(PasteOutcome)> done) = 0;
  // False when the text could not be written.
  virtual bool copy_to_clipboard(const std::string& text) = 0;

  // Whether the field of process `pid` still looks as the last insertion left it there, at
  // UTF-16 `location` and `length`, holding `expected`. Reads only.
  virtual RangeVerdict check_recorded_range(int, std::int64_t, std::int64_t, const std::string&) {
    return RangeVerdict{false, "focus-missing", {}, {}, {}, false, {}};
  }
  // Selects that range through Accessibility and pastes `text` over it.
  virtual void replace_range(std::string, int, std::int64_t, std::int64_t, std::uint64_t,
                             std::function<void(PasteOutcome)> done) {
    done(PasteOutcome::Failed);
  }
  // Selects the previous insertion with `count` Shift-Left keys (or erases it with as many
  // Delete keys), then pastes `text`.
  virtual void replace_by_keyboard(std::string, std::uint64_t, bool, std::uint64_t,
                                   std::function<void(PasteOutcome)> done) {
    done(PasteOutcome::Failed);
  }
};

// A running microphone capture; destroying it ends the capture.
class Recording {
 public:
  virtual ~Recording() = default;
};

// The microphone and the streaming session.
class SessionService {
 public:
  virtual ~SessionService() = default;
  // Blocks until the microphone reports, at most 5 seconds. The error is the text the
  // microphone-start card shows. Every chunk goes into `capture` as well, also once the session
  // has gone.
  virtual base::Result<std::unique_ptr<Recording>, std::string> start_recorder(
      base::Sender<net::AudioChunk> chunks, base::Sender<audio::LevelSample> levels,
      std::uint64_t take_id, std::shared_ptr<net::RecordingSink> capture) = 0;
  // Returns at once; failures arrive as events.
  virtual net::Session connect(std::string url, net::StartMsg start, net::AudioPrefix prefix,
                               base::Receiver<net::AudioChunk> chunks,
                               base::Sender<net::SessionEvent> events) = 0;
  // Sends a stored recording; exactly one Final, Error or Closed arrives on `events`.
  virtual void replay(std::string url, net::StartMsg start, std::vector<std::uint8_t> recording,
                      base::Sender<net::SessionEvent> events) = 0;
};

// Where the focused element's text would go.
enum class FocusClass : std::uint8_t { Editable = 0, InsertOnly = 1, NotEditable = 2 };

struct FocusSnapshot {
  FocusClass focus_class = FocusClass::NotEditable;
  std::optional<int> pid;
  std::optional<std::string> bundle_id;
  std::optional<std::string> role;
  // (location, length) in UTF-16 code units.
  std::optional<std::pair<std::int64_t, std::int64_t>> selected_range;
  // Without a process: the desktop's number of the window in front, which names the target.
  std::optional<std::uint64_t> window;
  friend bool operator==(const FocusSnapshot&, const FocusSnapshot&) = default;
};

// The focus at the start of a take and before delivery.
class FocusSource {
 public:
  virtual ~FocusSource() = default;
  virtual FocusSnapshot focus_snapshot() = 0;
  // Whether the snapshot and the context's first phase wait for other applications' answers, so
  // that a take's start reads them off the main thread.
  virtual bool waits_for_applications() const { return false; }
};

// The first context phase of a take, kept until its session starts.
struct FirstPhaseCapture {
  context_capture::DictationContext context;
  // The dictionary's terms, those seen on screen first.
  std::vector<std::string> glossary_order;
  // The capture-blacklist snapshot and device environment the second phase reuses, in the
  // context module's own form.
  std::shared_ptr<const void> inputs;
};

// The context read from other applications and the terms ranked from it.
class ContextSource {
 public:
  virtual ~ContextSource() = default;
  // Main thread, without waiting for slow readers: the blacklist snapshot, the device
  // environment, the first phase, and its terms filled with stage "first".
  virtual FirstPhaseCapture capture_first(const std::vector<std::string>& dictionary_terms,
                                          base::WallTime now) = 0;
  // Background thread: the second phase, its terms filled with stage "follow_up", blocking.
  virtual context_capture::DictationContext capture_follow_up(
      const FirstPhaseCapture& first, const std::vector<std::string>& dictionary_terms,
      base::WallTime now) = 0;
  virtual void log_capture(std::string_view stage,
                           const context_capture::DictationContext& context) = 0;
  virtual void log_recognizer_inputs(std::string_view stage,
                                     const context_capture::DictationContext& context,
                                     const std::vector<std::string>& terms,
                                     const std::vector<net::RecentContextItem>& recent) = 0;
  // The glossary ranked against an empty text, waiting for the segmenter when it must.
  virtual std::vector<std::string> rank_terms(const std::vector<std::string>& glossary) = 0;
};

// The user dictionary as the controller reads it.
class Dictionary {
 public:
  virtual ~Dictionary() = default;
  // The terms' texts in store order.
  virtual std::vector<std::string> terms() const = 0;
  // Learned terms join the store at the front (those it lacks); the cache is saved when
  // anything was added.
  virtual void add_auto_terms(const std::vector<std::string>& terms) = 0;
  // The server's list replaces every entry, in its order, and the cache is saved.
  virtual void replace_all(std::vector<dictionary::DictTerm> entries) = 0;
};

// The key tap's shared handle.
class KeyTap {
 public:
  virtual ~KeyTap() = default;
  virtual void set_watch_typing(bool on) = 0;
  virtual platform::TapStatus status() const = 0;
};

// The account's blocking token refresh and the sign-out.
class AccountService {
 public:
  virtual ~AccountService() = default;
  // Background thread.
  virtual auth::RefreshOutcome refresh(const std::string& api_origin) = 0;
  // Main thread.
  virtual void apply_sign_out() = 0;
};

// What the update prompt's decision reads of the updater.
struct UpdateSnapshot {
  updater::PhaseTag phase = updater::PhaseTag::Idle;
  // The error text of FailedWithPrepared.
  std::string error;
  std::optional<std::string> prepared_version;
  std::optional<base::WallTime> deferred_until;
};

// The application updater as the controller uses it.
class UpdaterPort {
 public:
  virtual ~UpdaterPort() = default;
  virtual UpdateSnapshot snapshot() const = 0;
  // `on_change` runs after each change of the updater, never inside the change.
  virtual void observe(std::function<void()> on_change) = 0;
  virtual std::optional<std::string> take_activation_notice() = 0;
  virtual void request_check() = 0;
  virtual void defer_prompt() = 0;
  virtual void request_restart() = 0;
};

}  // namespace tq::hud
