#pragma once
// The dictation controller: it owns the take in progress, receives every application command,
// runs each take from the trigger to the stop, the cancel or the watchdog, and writes its history
// row. It holds its parts (the capsule's faces, the panels around the capsule, the windows it
// opens, the learning from edits, the timed jobs), each given the shared context and the slice
// of the state that it alone writes, and wires them together. Main thread only; created once by
// start-up, owned by a shared_ptr, and every continuation runs only while it lives.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account/auth.h"
#include "account/token_step.h"
#include "base/background.h"
#include "base/channel.h"
#include "base/executor.h"
#include "base/shared.h"
#include "context/edit_tracker.h"
#include "core/app_command.h"
#include "core/config.h"
#include "hud/capsule_faces.h"
#include "hud/capsule_state.h"
#include "hud/controller_context.h"
#include "hud/controller_windows.h"
#include "hud/dispatch.h"
#include "hud/edit_learning.h"
#include "hud/feedback.h"
#include "hud/feedback_panels.h"
#include "hud/periodic_jobs.h"
#include "hud/ports.h"
#include "hud/take_audio.h"
#include "hud/voice_trace.h"
#include "hud/windows.h"
#include "session/correction.h"
#include "session/history.h"
#include "session/level_sample.h"
#include "session/net.h"
#include "session/recovery.h"

namespace tq::hud {

// Where an inserted text sits in its field: UTF-16 location and length, and the process.
struct RecordedRange {
  std::int64_t location = 0;
  std::int64_t length = 0;
  int pid = 0;
  friend bool operator==(const RecordedRange&, const RecordedRange&) = default;
};

// The text most recently inserted or copied, which the next correction reads.
struct LastResult {
  std::optional<RecordedRange> range;
  std::string text;
  std::optional<int> target_pid;
  base::TimePoint at;
  // False when the text was only copied to the pasteboard.
  bool auto_inserted = false;
  friend bool operator==(const LastResult&, const LastResult&) = default;
};

// What a live take does with its speech.
enum class TakeKind : std::uint8_t { Dictation, Correction, Translate };

// The controller's state, one slice for each of its parts, kept together so that the capsule
// view and the tests read the whole; each slice is written only by its own part.

// The take's own facts, from its start to its end (hud_take.cpp, hud_stop.cpp).
struct TakeState {
  BusyState busy = BusyState::Idle;
  std::uint64_t take_counter = 0;
  std::optional<std::uint64_t> preflight;
  std::optional<std::uint64_t> take_revision;
  std::optional<std::uint64_t> retry_insert;

  FocusSnapshot focus;
  bool ax_trusted = false;
  bool practice = false;
  std::optional<std::string> original_text;
  std::optional<std::string> target_lang;
  std::optional<std::string> cleanup_style;
  std::optional<std::string> partial_text;
  bool refresh_retried = false;

  std::optional<base::TimePoint> capture_started;
  std::uint64_t audio_ms = 0;
  std::optional<base::TimePoint> processing_started;
};

// What the last result left, for the next correction (hud_delivery.cpp).
struct DeliveryState {
  std::optional<LastResult> last_result;
};

struct HudState : TakeState, CapsuleFaceState, FeedbackState, DeliveryState, LearningState {};

class HudView : public std::enable_shared_from_this<HudView> {
 public:
  // The controller, set up in a fixed order: the capsule's shadow and panel set-up, the level
  // channel, the updater's observation and activation notice, the pumps and the periodic jobs,
  // then the initial state. `hotkeys` may be null (their registration failed); the command
  // sender is the controller's own clone of the channel's sender.
  static std::shared_ptr<HudView> create(
      base::Shared<config::Config> config, base::Shared<history::HistoryStore> history,
      std::shared_ptr<Dictionary> dictionary, base::Shared<auth::AuthState> auth,
      hotkey::Hotkeys* hotkeys, std::shared_ptr<KeyTap> tap, std::shared_ptr<UpdaterPort> updater,
      std::optional<CommandSender> command_sender, CommandReceiver commands,
      std::shared_ptr<CapsuleWindow> capsule, std::shared_ptr<PanelHost> panels, HudServices app);

  HudView(const HudView&) = delete;
  HudView& operator=(const HudView&) = delete;

  // The dispatcher: called once for every command taken from the channel.
  void handle_event(const AppCommand& command);
  // The router of the capsule's buttons.
  void on_capsule_event(const CapsuleEvent& event);

  const HudState& state() const { return s_; }
  const recovery::TakeSlot& slot() const { return retries_.latest(); }
  bool has_session() const { return live_.session.has_value(); }
  bool has_recorder() const { return live_.recorder != nullptr; }
  const std::optional<edit_tracker::EditTracker>& edit_tracker() const {
    return learning_.tracker();
  }
  const WindowSlots& window_slots() const { return windows_.slots(); }

 private:
  struct LiveIntent {
    net::StartMsg msg;
    std::uint64_t account_revision = 0;
  };

  HudView(base::Shared<config::Config> config, base::Shared<history::HistoryStore> history,
          std::shared_ptr<Dictionary> dictionary, base::Shared<auth::AuthState> auth,
          hotkey::Hotkeys* hotkeys, std::shared_ptr<KeyTap> tap,
          std::shared_ptr<UpdaterPort> updater, std::optional<CommandSender> command_sender,
          std::shared_ptr<CapsuleWindow> capsule, std::shared_ptr<PanelHost> panels,
          HudServices app);
  void construct(CommandReceiver commands);

  // Dispatch and the small shared operations.
  // The facts of the state the command table reads.
  DispatchInputs dispatch_inputs() const;
  // Escape while a take waits for its token: the take is dropped before it starts.
  void drop_pending_start();
  void rearm_hotkeys();
  bool abandon_preflight(std::uint64_t id);
  void set_busy(BusyState busy);
  void drop_retry_owner(std::uint64_t attempt);

  // Take start.
  void start_take(TakeKind kind);
  bool ensure_microphone_permission(AppCommand command);
  void capture_context();
  std::optional<std::uint64_t> begin_take();
  void start_session(std::uint64_t id, std::string token);
  net::StartMsg live_start_message(const config::Config& settings, std::string token);
  void process_without_recording(std::uint64_t id);
  void begin_recording(std::uint64_t id, const config::Config& settings);
  void spawn_context_follow_up(FirstPhaseCapture capture, std::uint64_t id);
  void send_context_follow_up(std::uint64_t id, context_capture::DictationContext context);
  void spawn_output_mute(std::uint64_t id);
  void on_capture_tick(const audio::LevelSample& sample);
  // The refresh before a take starts, then its completion; a failure clears the take's mode.
  void spawn_start_refresh(std::uint64_t id, TakeKind kind);
  void on_start_token(const auth::RefreshOutcome& outcome, std::uint64_t id,
                      const auth::TokenTicket& ticket, TakeKind kind);

  // Stop, progress, watchdog.
  void stop_take();
  void end_capture(std::uint64_t id, std::optional<std::uint64_t> revision);
  void spawn_watchdog(std::optional<std::uint64_t> revision, std::uint64_t id);
  void on_watchdog(std::optional<std::uint64_t> revision, std::uint64_t id);
  void teardown_recording();
  void restore_output();
  // The recorder stops and the connection goes, told to cancel first when `cancel`; the take's
  // start message goes with it.
  void end_connection(bool cancel);
  // The correction's text and the translation's target go.
  void clear_take_mode();

  // Cancel and account changes.
  void cancel(bool too_short);
  bool account_matches(std::optional<std::uint64_t> carried) const;
  void abort_take(std::uint64_t id);

  // History.
  std::pair<bool, std::optional<std::int64_t>> record_history(TakeKind kind,
                                                              history::EntryStatus status,
                                                              const std::string& text,
                                                              const std::string& lang);
  TakeKind take_kind() const;

  // The capsule's hide and reveal, with the parts around the capsule.
  void reveal_capsule();
  void set_capsule_visible();

  // Session events.
  void pump_session_events(base::Receiver<net::SessionEvent> events, std::uint64_t id,
                           std::uint64_t revision);
  void deliver_result(std::uint64_t id, std::uint64_t revision, const net::SessionEvent& event);
  void on_final(std::uint64_t id, std::uint64_t revision, const net::SessionEvent::Final& final);
  // The final text's route and what it was decided from, for the log.
  struct RoutePlan {
    correction::RouteDecision decision;
    std::optional<RangeVerdict> verdict;
    std::uint8_t last_auto = 2;
    bool has_range = false;
  };
  RoutePlan plan_route(const std::string& text, bool correction, const std::string& corrected);
  void follow_route(const RoutePlan& plan, const std::string& text, const std::string& corrected,
                    std::uint64_t revision);
  void insert_result(const std::string& text, std::uint64_t revision);
  void replace_previous_range(const std::string& text, std::uint64_t revision);
  void on_server_error(std::uint64_t id, std::uint64_t revision,
                       const net::SessionEvent::Error& error);
  void on_closed(const net::SessionEvent::Closed& closed);
  void unmute_if_muted();
  void insert_by_paste(const std::string& text, std::optional<RecordedRange> expected,
                       std::optional<int> pid, std::uint64_t revision);
  void on_paste_done(PasteOutcome outcome, const std::string& text,
                     std::optional<RecordedRange> recorded, std::optional<int> pid,
                     std::uint64_t revision);
  void end_insertion(PasteOutcome outcome, std::uint64_t revision, const std::string& text,
                     std::string_view failure, const std::function<void()>& on_ok);
  void copy_result_to_card(const std::string& text);
  void replace_range_by_paste(const std::string& text, RecordedRange old_range,
                              RecordedRange new_range, std::uint64_t revision);
  void on_range_replace_done(PasteOutcome outcome, const std::string& text, RecordedRange new_range,
                             std::uint64_t revision);
  void replace_by_keyboard(const std::string& text, std::uint64_t chars, bool backspace,
                           std::optional<int> pid, std::uint64_t revision);
  void on_keyboard_replace_done(PasteOutcome outcome, const std::string& text, std::uint64_t chars,
                                bool backspace, std::optional<int> pid, std::uint64_t revision);

  // The error face, or the card while a take is under way.
  void show_feedback(feedback::FeedbackKind kind, std::optional<std::int64_t> entry = {},
                     std::optional<std::string> detail = {});

  // Retry from the history.
  void retry_entry(std::int64_t id);
  void reveal_for_retry(std::int64_t audio_ms, const std::string& style,
                        capsule::VoiceQuorlHistory trace);
  void spawn_retry_refresh(history::HistoryEntry row, std::vector<std::uint8_t> pcm,
                           std::string url, std::uint64_t attempt, const auth::TokenTicket& ticket);
  void on_retry_token(const auth::RefreshOutcome& outcome, const history::HistoryEntry& row,
                      std::vector<std::uint8_t> pcm, const std::string& url, std::uint64_t attempt,
                      const auth::TokenTicket& ticket);
  void start_retry_session(const history::HistoryEntry& row, std::vector<std::uint8_t> pcm,
                           const std::string& url, std::string token, std::uint64_t attempt,
                           std::uint64_t account_revision);
  void pump_retry_events(base::Receiver<net::SessionEvent> events, std::int64_t row,
                         std::uint64_t attempt, std::uint64_t account_revision);
  bool on_retry_result(std::int64_t row, std::uint64_t attempt, std::uint64_t account_revision,
                       const net::SessionEvent& event);
  void retry_account_changed(std::uint64_t attempt);
  recovery::RetryRights finish_retry(std::uint64_t attempt);
  void on_retry_paste_done(std::uint64_t attempt, std::uint64_t account_revision,
                           const std::string& text, PasteOutcome outcome);

  // Operations that the correction, account and periodic work builds.
  void refresh_and_retry(std::uint64_t id, std::uint64_t revision);
  void on_reauth_token(const auth::RefreshOutcome& outcome, std::uint64_t id,
                       std::uint64_t revision, const auth::TokenTicket& ticket, net::StartMsg msg,
                       std::vector<std::uint8_t> prefix,
                       std::shared_ptr<base::Receiver<net::AudioChunk>> chunks);
  void reconnect(std::uint64_t id, std::uint64_t revision, net::StartMsg msg,
                 std::vector<std::uint8_t> prefix,
                 std::shared_ptr<base::Receiver<net::AudioChunk>> chunks);
  // Forgets the take's recorded audio, the reconnect's prefix included.
  void drop_recorded_audio();
  void sign_out();

  std::uint64_t ms_since(base::TimePoint t) const;
  std::weak_ptr<HudView> weak() { return weak_from_this(); }

  ControllerContext ctx_;

  recovery::RetryCoordinator retries_;
  HudState s_;
  // The live take's context capture, start message, recorder, connection and audio, with one
  // owner: the stop, the cancel, the final text and the reconnect end them together.
  struct LiveTake {
    std::optional<FirstPhaseCapture> capture;
    std::optional<LiveIntent> intent;
    std::unique_ptr<Recording> recorder;
    std::optional<net::Session> session;
    TakeAudio audio;
    // Set when this take muted the system output, cleared by every unmute.
    bool output_muted = false;
  };
  LiveTake live_;
  ControllerWindows windows_{ctx_};
  CapsuleFaces capsule_;
  FeedbackPanels feedback_;
  EditLearning learning_;
  PeriodicJobs jobs_;

  CommandReceiver commands_;
  base::Sender<audio::LevelSample> level_sender_;
  base::Receiver<audio::LevelSample> levels_;
  std::map<std::uint64_t, base::Receiver<net::SessionEvent>> session_pumps_;
  std::uint64_t next_pump_ = 0;
};

}  // namespace tq::hud
