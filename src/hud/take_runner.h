#pragma once
// The take: its start (the preamble every kind of take shares, the token, the recorder and the
// session), its stop and tail, the watchdog, the cancel, the abort on an account change, the
// reconnect after an expired token with its audio bookkeeping, and the history row it leaves.
// It owns the busy state and the take slot (the retry coordinator, which says whether a live
// take or a retry attempt owns the capsule); the result's delivery and the retry ask it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/auth.h"
#include "account/token_step.h"
#include "base/channel.h"
#include "hud/capsule_faces.h"
#include "hud/capsule_state.h"
#include "hud/controller_context.h"
#include "hud/controller_windows.h"
#include "hud/edit_learning.h"
#include "hud/feedback.h"
#include "hud/feedback_panels.h"
#include "hud/history_row.h"
#include "hud/ports.h"
#include "hud/result_delivery.h"
#include "hud/session_pumps.h"
#include "hud/take_audio.h"
#include "session/history.h"
#include "session/level_sample.h"
#include "session/net.h"
#include "session/recovery.h"

namespace tq::hud {

// What a live take does with its speech.
enum class TakeKind : std::uint8_t { Dictation, Correction, Translate };

// The take's own facts, from its start to its end.
struct TakeState {
  BusyState busy = BusyState::Idle;
  std::uint64_t take_counter = 0;
  std::optional<std::uint64_t> preflight;
  std::optional<std::uint64_t> take_revision;

  FocusSnapshot focus;
  // The application the take's context capture found in front, and whether it blocked the take.
  CapturedApp captured;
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

// What a take that ended with its final text leaves to the delivery.
struct FinishedTake {
  TakeKind kind = TakeKind::Dictation;
  // The take was spoken into the onboarding's practice field.
  bool practice = false;
  // The text a correction corrects; empty for the other kinds.
  std::string corrected;
};

// The start message of a take of `kind`: its mode (with the corrected text or the target
// language), the recent context (not for a correction), the cleanup style (a dictation's only)
// and `terms`, or the dictionary's ranked terms without them. A live take adds its context.
net::StartMsg take_start_message(TakeKind kind, std::string token, const std::string& corrected,
                                 const std::string& target_lang, const config::Config& settings,
                                 const ControllerContext& ctx,
                                 std::optional<std::vector<std::string>> terms = std::nullopt);

class TakeRunner {
 public:
  // What the take asks of the rest of the controller.
  struct Links {
    CapsuleFaces& capsule;
    FeedbackPanels& feedback;
    ControllerWindows& windows;
    EditLearning& learning;
    CoordinatorCalls calls;
    std::function<void()> sign_out;
    // The final text of the take `id`, started under the account revision `revision`.
    std::function<void(std::uint64_t id, std::uint64_t revision,
                       const net::SessionEvent::Final& final)>
        final_text;
    // The text most recently inserted or copied, which a correction corrects.
    std::function<std::optional<LastResult>()> last_result;
    // A live take begins: a retry's insertion no longer owns the capsule.
    std::function<void()> live_take_begins;
  };

  TakeRunner(const ControllerContext& ctx, TakeState& state, Links links);
  // A row still held for its keystroke is written.
  ~TakeRunner();
  TakeRunner(const TakeRunner&) = delete;
  TakeRunner& operator=(const TakeRunner&) = delete;

  // Once the controller is owned: the microphone's levels go to `levels`; Accessibility's trust
  // is read.
  void begin(base::Sender<audio::LevelSample> levels);

  // The start of every kind of take.
  void start(TakeKind kind);
  // Escape while a take waits for its token: the take is dropped before it starts.
  void drop_pending_start();
  void stop();
  void cancel(bool too_short);
  // The recorder, the connection and the recorded audio go, and the capsule hides.
  void teardown();
  // A level sample of the microphone.
  void on_level(const audio::LevelSample& sample);

  // The busy state.
  BusyState busy() const { return s_.busy; }
  // Sets it; the hot keys follow and the update prompt may show.
  void set_busy(BusyState busy);
  // Idle, without anything following: the caller hides or rearms.
  void clear_busy() { s_.busy = BusyState::Idle; }
  // Idle, unless the result is being inserted.
  void settle_busy();
  // A take waits for its token or recorder.
  bool pending_start() const { return s_.preflight.has_value(); }
  // The take `id` holds the slot and records, not yet asked to stop.
  bool records(std::uint64_t id) const;
  std::optional<std::string> partial_text() const { return s_.partial_text; }

  // The take slot and the retry attempts it arbitrates.
  const recovery::TakeSlot& slot() const { return slot_.latest(); }
  void release_slot() { slot_.set_latest(recovery::TakeSlot::empty()); }
  recovery::RetryStart start_retry(std::int64_t row) { return slot_.start_retry(row); }
  recovery::RetryRights retry_rights(std::uint64_t attempt) const { return slot_.rights(attempt); }
  // Ends the attempt; the hot keys follow.
  recovery::RetryRights finish_retry(std::uint64_t attempt);

  // The final text's end of the take `id`: the connection goes, the slot empties, the history
  // row is held until `write_held_row`, and the take's mode clears. The row waits so that the
  // paste's keystroke does not wait on the history file's sync; it is held in memory only for
  // that while, and any other write, a new hold and the controller's end write it first.
  FinishedTake conclude(std::uint64_t id, const net::SessionEvent::Final& final);
  // Writes the row `conclude` held, if any.
  void write_held_row();
  // Before the program ends under a live take (a logout, a lost display): its row, a failed
  // one as for a lost connection, with everything captured so far. Nothing is ended: the
  // process goes right after.
  void write_live_take();
  const FocusSnapshot& focus() const { return s_.focus; }
  const CapturedApp& captured_app() const { return s_.captured; }
  // The take's target is a password field: nothing of what is said there may be kept.
  bool into_password_field() const { return is_password_role(s_.focus.role); }
  // The focus moved since the take started.
  void refocus(FocusSnapshot fresh) { s_.focus = std::move(fresh); }
  bool ax_trusted() const { return s_.ax_trusted; }

  bool has_session() const { return live_.session.has_value(); }
  bool has_recorder() const { return live_.recorder != nullptr; }

 private:
  struct LiveIntent {
    net::StartMsg msg;
    std::uint64_t account_revision = 0;
  };

  // Start.
  bool ensure_microphone_permission(AppCommand command);
  // What the screen showed at the press: the focus and the first context phase.
  struct ScreenAtStart {
    FocusSnapshot focus;
    FirstPhaseCapture capture;
  };
  void read_screen(std::optional<std::uint64_t> id, TakeKind kind);
  void on_screen_read(std::optional<std::uint64_t> id, TakeKind kind, const ScreenAtStart& seen);
  // False when the microphone could not start; the take is then dropped with its card.
  bool start_recorder(std::uint64_t id);
  std::optional<std::uint64_t> begin_take();
  void start_session(std::uint64_t id, std::string token);
  net::StartMsg live_start_message(const config::Config& settings, std::string token);
  void process_without_recording(std::uint64_t id);
  void begin_recording(std::uint64_t id, const config::Config& settings);
  void spawn_context_follow_up(FirstPhaseCapture capture, std::uint64_t id);
  void send_context_follow_up(std::uint64_t id, context_capture::DictationContext context);
  void spawn_output_mute(std::uint64_t id);
  // The refresh before a take starts, then its completion; a failure clears the take's mode.
  void spawn_start_refresh(std::uint64_t id, TakeKind kind);
  void on_start_token(const auth::RefreshOutcome& outcome, std::uint64_t id,
                      const auth::TokenTicket& ticket, TakeKind kind);
  bool abandon_preflight(std::uint64_t id);

  // Stop, watchdog, cancel and the account's changes.
  void end_capture(std::uint64_t id, std::optional<std::uint64_t> revision);
  void spawn_watchdog(std::optional<std::uint64_t> revision, std::uint64_t id);
  void on_watchdog(std::optional<std::uint64_t> revision, std::uint64_t id);
  void restore_output();
  void unmute_if_muted();
  // The recorder stops and the connection goes, told to cancel first when `cancel`; the take's
  // start message goes with it.
  void end_connection(bool cancel);
  // The correction's text and the translation's target go.
  void clear_take_mode();
  bool account_matches(std::optional<std::uint64_t> carried) const;
  void abort_take(std::uint64_t id);

  // The session's events other than the final text, and the reconnect.
  void pump_session_events(base::Receiver<net::SessionEvent> events, std::uint64_t id,
                           std::uint64_t revision);
  void on_event(std::uint64_t id, std::uint64_t revision, const net::SessionEvent& event);
  void on_server_error(std::uint64_t id, std::uint64_t revision,
                       const net::SessionEvent::Error& error);
  void on_closed(const net::SessionEvent::Closed& closed);
  // The take ends without a connection: its "error" row with the recording, and the card.
  void end_disconnected(const std::string& message);
  // The take's "error" row first, so that it can be retried once the person signs in again.
  void sign_out_keeping_take();
  void refresh_and_retry(std::uint64_t id, std::uint64_t revision);
  void on_reauth_token(const auth::RefreshOutcome& outcome, std::uint64_t id,
                       std::uint64_t revision, const auth::TokenTicket& ticket, net::StartMsg msg,
                       std::vector<std::uint8_t> prefix,
                       std::shared_ptr<base::Receiver<net::AudioChunk>> chunks);
  void reconnect(std::uint64_t id, std::uint64_t revision, net::StartMsg msg,
                 std::vector<std::uint8_t> prefix,
                 std::shared_ptr<base::Receiver<net::AudioChunk>> chunks);

  // History.
  TakeKind take_kind() const;
  // What the take's row says of it whatever its end: its kind, its mode's text, the application
  // it was spoken into and its clean-up style.
  history::NewEntry facts_of(TakeKind kind) const;
  // The journal of the take `id` about to record: its audio on disk as it is captured.
  std::shared_ptr<history::TakeJournal> journal_of(std::uint64_t id);
  // The row of the take as it ends; none for a failed take without recorded audio. The take's
  // recording and its processing start are taken.
  std::optional<HistoryRow> history_row(TakeKind kind, history::EntryStatus status,
                                        const std::string& text, const std::string& lang);
  // Writes the take's row now, after any held row.
  std::pair<bool, std::optional<std::int64_t>> record_history(TakeKind kind,
                                                              history::EntryStatus status,
                                                              const std::string& text,
                                                              const std::string& lang);
  std::uint64_t ms_since(base::TimePoint t) const;

  const ControllerContext& ctx_;
  TakeState& s_;
  Links links_;
  recovery::RetryCoordinator slot_;
  // The live take's context capture, start message, recorder, connection and audio, with one
  // owner: the stop, the cancel, the final text and the reconnect end them together.
  struct LiveTake {
    std::optional<FirstPhaseCapture> capture;
    std::optional<LiveIntent> intent;
    std::unique_ptr<Recording> recorder;
    // The recorder's audio from the press until the session takes it, and when it began.
    std::optional<base::Receiver<net::AudioChunk>> chunks;
    std::optional<base::TimePoint> recording_since;
    // Its levels until then, and the person's stop when it came meanwhile.
    std::vector<audio::LevelSample> early_levels;
    bool stop_when_recording = false;
    std::optional<net::Session> session;
    TakeAudio audio;
    // Set when this take muted the system output, cleared by every unmute.
    bool output_muted = false;
    // The connection's end while the take still recorded: the recorder goes on until the person
    // stops or cancels, and the take then ends as a failed one with this text.
    std::optional<std::string> lost;
    // The sign-in ended while the take still recorded: the take's end signs out.
    bool sign_out_at_end = false;
  };
  LiveTake live_;
  // The final text's row, held until its keystroke has gone out.
  std::optional<HistoryRow> held_row_;
  base::Sender<audio::LevelSample> level_sender_;
  SessionPumps pumps_{ctx_};
};

}  // namespace tq::hud
