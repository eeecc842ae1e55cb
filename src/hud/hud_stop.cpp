// The take's end other than its result: the stop and its tail, the watchdog, the cancel, the
// abort on an account change, the teardown, the reconnect after an expired token, and the
// history row the take leaves.

#include "hud/hud_view.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/log.h"
#include "hud/controller_detail.h"
#include "hud/text_measure.h"
#include "i18n/i18n.h"
#include "session/audio_store.h"

namespace tq::hud {

using namespace detail;

void HudView::stop_take() {
  const std::uint64_t id = s_.take_counter;
  // A take begun under another account is aborted instead of stopped, so it leaves no history row.
  if (slot().holds_live(id) && !account_matches(s_.take_revision)) {
    abort_take(id);
    return;
  }
  // A second stop during the tail would otherwise start another watchdog and another end_capture.
  if (capsule_.phase() == CapturePhase::Stopping) return;
  // Too little speech ends as a cancel without a row. A take with an original text, which is a
  // correction, goes on however short it is.
  if (capsule_.voiced_ms() < kMinimumVoiceMs && !s_.original_text) {
    cancel(true);
    return;
  }
  if (s_.capture_started) {
    // Recording goes on for the tail, so the tail is added ahead: a stop 3000 ms after the start
    // stores 3000 plus kTail. With capture_started cleared, record_history uses this fixed length
    // instead of measuring again.
    s_.audio_ms = ms_since(*s_.capture_started) + whole_ms(kTail);
    s_.capture_started.reset();
  }
  const std::string style = s_.cleanup_style == "asr" ? "asr" : "llm";
  {
    auto samples = ctx_.history.borrow_mut()->recent_transcribe_samples(kPredictionSamples, style);
    capsule_.set_predicted_ms(
        history::predict_transcribe_ms(samples, static_cast<std::int64_t>(s_.audio_ms), style));
  }
  // The output is unmuted before the cue, which could not be heard otherwise.
  restore_output();
  if (ctx_.config.borrow()->play_sounds) ctx_.app.system->play_stop_cue();
  feedback_.hide_hint();
  capsule_.enter_stopping();

  // The watchdog's time runs from the stop and includes the tail. Both timers carry the take's id,
  // so one that fires during a later take leaves that take alone.
  spawn_watchdog(s_.take_revision, id);
  ctx_.app.main.post_after(kTail, [w = weak(), id, revision = s_.take_revision] {
    if (auto self = w.lock()) self->end_capture(id, revision);
  });
}

void HudView::end_capture(std::uint64_t id, std::optional<std::uint64_t> revision) {
  if (!slot().holds_live(id)) {
    // A final text during the tail has already emptied the slot and asked for the progress to
    // complete; only the display part of the stop is left. A cancel, an abort or a teardown
    // hid the capsule, which leaves the Stopping phase, so none of them gets here.
    if (s_.take_counter == id && capsule_.phase() == CapturePhase::Stopping &&
        capsule_.finish_pending()) {
      if (s_.busy == BusyState::Recording) set_busy(BusyState::Processing);
      capsule_.enter_processing();
      ctx_.capsule->request_redraw();
    }
    return;
  }
  if (!s_.take_revision || s_.take_revision != revision || !account_matches(revision)) {
    abort_take(id);
    return;
  }
  if (capsule_.phase() != CapturePhase::Stopping) return;
  // The recorder is released before the stop command goes out. While a token refresh is running
  // there is no session to tell; reconnect then informs the new one through its AudioPrefix.
  live_.recorder.reset();
  if (live_.session) live_.session->send(net::SessionCommand::stop());
  s_.processing_started = ctx_.app.main.now();
  set_busy(BusyState::Processing);
  capsule_.enter_processing();
  ctx_.capsule->request_redraw();
}

void HudView::spawn_watchdog(std::optional<std::uint64_t> revision, std::uint64_t id) {
  ctx_.app.main.post_after(kWatchdog, [w = weak(), revision, id] {
    if (auto self = w.lock()) self->on_watchdog(revision, id);
  });
}

void HudView::on_watchdog(std::optional<std::uint64_t> revision, std::uint64_t id) {
  if (s_.take_counter != id || s_.busy != BusyState::Processing) return;
  if (!s_.take_revision || s_.take_revision != revision || !account_matches(revision)) {
    abort_take(id);
    return;
  }
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kWatchdog).count();
  TQ_WARN(kTarget,
          "watchdog: no terminal event " + std::to_string(seconds) + "s after stop → reset");
  // The row is written first, because teardown_recording drops the audio and clears the fields
  // that take_kind reads. The feedback gets the row's id when one was written.
  auto [written, entry] = record_history(take_kind(), history::EntryStatus::Error, "", "");
  teardown_recording();
  show_feedback(feedback::FeedbackKind::Timeout, written ? entry : std::nullopt);
}

// The output comes back whenever the settings mute it while recording, whether or not this take
// got as far as muting it.
void HudView::restore_output() {
  if (ctx_.config.borrow()->mute_while_recording) ctx_.app.system->set_system_output_muted(false);
  live_.output_muted = false;
}

void HudView::end_connection(bool cancel) {
  live_.recorder.reset();
  if (live_.session) {
    // Without the cancel flag the session is released with no command. Clearing the intent and
    // refresh_retried below leaves nothing of this connection for the next take.
    if (cancel) live_.session->send(net::SessionCommand::cancel());
    live_.session.reset();
  }
  live_.intent.reset();
  s_.refresh_retried = false;
}

void HudView::clear_take_mode() {
  // take_kind works from these two fields, so a take's row has to be recorded before they are
  // cleared; afterwards it would count as a dictation.
  s_.original_text.reset();
  s_.target_lang.reset();
}

void HudView::teardown_recording() {
  restore_output();
  end_connection(false);
  drop_recorded_audio();
  clear_take_mode();
  s_.preflight.reset();
  s_.take_revision.reset();
  // The slot may have passed to a retry in the meantime, and emptying it then would take the
  // capsule from that retry.
  if (slot().holds_live(s_.take_counter)) retries_.set_latest(recovery::TakeSlot::empty());
  set_capsule_visible();
}

void HudView::cancel(bool too_short) {
  // When a retry holds the slot, the cancel is meant for it and the take's state stays untouched.
  // A retry that is already inserting is not dropped here, and too_short, which stop_take passes,
  // concerns the live take.
  if (auto attempt = slot().retry_attempt();
      !too_short && s_.busy != BusyState::Inserting && attempt) {
    drop_retry_owner(*attempt);
    return;
  }
  const std::uint64_t id = s_.take_counter;
  if (slot().holds_live(id) && !account_matches(s_.take_revision)) {
    abort_take(id);
    return;
  }
  restore_output();
  // Taken before the connection ends and the take's state is cleared, because the cancelled
  // capsule shown at the end still needs it.
  capsule::VoiceSnapshot snapshot = capsule_.snapshot();
  end_connection(true);

  bool saved = false;
  std::int64_t entry = 0;
  if (!too_short && capsule_.voiced_ms() >= kMinimumVoiceMs) {
    // No tail is added on a cancel; a cancel while processing keeps the length fixed at the stop.
    if (s_.capture_started) s_.audio_ms = ms_since(*s_.capture_started);
    auto [written, row] = record_history(take_kind(), history::EntryStatus::Cancelled, "", "");
    saved = written && row.has_value();
    if (saved) entry = *row;
  }
  drop_recorded_audio();
  s_.capture_started.reset();
  s_.processing_started.reset();
  clear_take_mode();
  s_.take_revision.reset();
  if (slot().holds_live(id)) retries_.set_latest(recovery::TakeSlot::empty());

  if (!saved) {
    set_capsule_visible();
    return;
  }

  feedback_.hide_hint();
  feedback_.close_update_prompt();
  // This path does not go through set_capsule_visible, so the busy state and the hotkeys are
  // settled by hand. The cancelled capsule receives the id of the saved row.
  s_.busy = BusyState::Idle;
  rearm_hotkeys();
  capsule_.show_cancelled(std::move(snapshot), i18n::text("toast.cancelled"), entry);
}

void HudView::abort_take(std::uint64_t id) {
  // The first abort empties the slot, so a second call for the same take does nothing. Unlike a
  // cancel, an abort records no row: speech from one account must not appear in the history after
  // a change to another.
  if (!slot().holds_live(id)) return;
  restore_output();
  end_connection(true);
  drop_recorded_audio();
  s_.capture_started.reset();
  s_.processing_started.reset();
  clear_take_mode();
  s_.preflight.reset();
  s_.take_revision.reset();
  retries_.set_latest(recovery::TakeSlot::empty());
  s_.busy = BusyState::Idle;
  set_capsule_visible();
}

void HudView::refresh_and_retry(std::uint64_t id, std::uint64_t revision) {
  if (!live_.intent) {
    teardown_recording();
    show_feedback(feedback::FeedbackKind::LoginExpired);
    return;
  }
  net::StartMsg msg = live_.intent->msg;
  std::vector<std::uint8_t> prefix = live_.audio.hand_over_prefix();
  s_.refresh_retried = true;

  // The token is invalidated before the ticket is captured, so that the ticket does not carry the
  // expired one into the refresh.
  ctx_.auth.borrow_mut()->invalidate_access();
  const auth::TokenTicket ticket = auth::TokenTicket::capture(*ctx_.auth.borrow());

  const bool recording = s_.busy == BusyState::Recording;
  live_.recorder.reset();
  // The old session is closed by hand, since end_connection would also drop the intent and clear
  // refresh_retried, which has to stay set across the reconnect.
  if (live_.session) {
    live_.session->send(net::SessionCommand::cancel());
    live_.session.reset();
  }

  auto [chunk_tx, chunk_rx] = base::make_channel<net::AudioChunk>();
  // Recording resumes before the new token has arrived. New chunks wait in the channel while the
  // refresh runs, and the prefix holds the audio from before.
  if (recording) {
    auto started = ctx_.app.sessions->start_recorder(std::move(chunk_tx), level_sender_, id);
    if (!started) {
      TQ_ERROR(kTarget, "start recording failed: " + started.error());
      // What was recorded before the failure is kept, so the take can be retried.
      record_history(take_kind(), history::EntryStatus::Error, "", "");
      teardown_recording();
      show_feedback(feedback::FeedbackKind::MicStart, std::nullopt, started.error());
      return;
    }
    live_.recorder = std::move(started.value());
  } else {
    // No live audio follows: the new session learns it from the closed channel.
    chunk_tx = base::Sender<net::AudioChunk>{};
  }

  // The callback holds the receiver through a shared pointer, and reconnect moves it out, so it
  // serves for one connection.
  auto chunks = std::make_shared<base::Receiver<net::AudioChunk>>(std::move(chunk_rx));
  ctx_.refresh_token([this, id, revision, ticket, msg = std::move(msg), prefix = std::move(prefix),
                      chunks](const auth::RefreshOutcome& outcome) {
    on_reauth_token(outcome, id, revision, ticket, msg, prefix, chunks);
  });
}

void HudView::on_reauth_token(const auth::RefreshOutcome& outcome, std::uint64_t id,
                              std::uint64_t revision, const auth::TokenTicket& ticket,
                              net::StartMsg msg, std::vector<std::uint8_t> prefix,
                              std::shared_ptr<base::Receiver<net::AudioChunk>> chunks) {
  // By the time the refresh answers, the take may have been cancelled or replaced, or the account
  // changed. The prefix and the receiver are then let go and nothing is sent.
  if (!slot().holds_live(id) || s_.take_revision != revision ||
      ctx_.auth.borrow()->account_revision() != revision) {
    return;
  }
  // Mid-take a refresh that brought no tokens signs out; it borrows no token stored meanwhile.
  const auth::TokenStep step = auth::adopt_refresh(*ctx_.auth.borrow_mut(), ticket, outcome);
  if (step.kind == auth::TokenStep::Kind::Failed) {
    TQ_ERROR(kTarget, "re-auth refresh failed: " + step.message);
  }
  if (step.kind != auth::TokenStep::Kind::Ready) {
    sign_out();
    return;
  }
  msg.auth = *step.token;
  live_.intent = LiveIntent{msg, revision};
  reconnect(id, revision, std::move(msg), std::move(prefix), std::move(chunks));
}

void HudView::reconnect(std::uint64_t id, std::uint64_t revision, net::StartMsg msg,
                        std::vector<std::uint8_t> prefix,
                        std::shared_ptr<base::Receiver<net::AudioChunk>> chunks) {
  std::string url = config::Config::effective_server_url();
  auto [events_tx, events_rx] = base::make_channel<net::SessionEvent>();
  // The busy state is read now, not when the refresh began. If the user stopped in the meantime,
  // end_capture found no session for its stop command, and this flag tells the new one that the
  // recording is over.
  net::AudioPrefix audio{std::move(prefix), s_.busy != BusyState::Recording};
  live_.session =
      ctx_.app.sessions->connect(std::move(url), std::move(msg), std::move(audio),
                                 std::move(*chunks), std::move(events_tx), live_.audio.sink());
  pump_session_events(std::move(events_rx), id, revision);
}

void HudView::drop_recorded_audio() { live_.audio.drop(); }

TakeKind HudView::take_kind() const {
  if (s_.original_text) return TakeKind::Correction;
  if (s_.target_lang) return TakeKind::Translate;
  return TakeKind::Dictation;
}

std::pair<bool, std::optional<std::int64_t>> HudView::record_history(TakeKind kind,
                                                                     history::EntryStatus status,
                                                                     const std::string& text,
                                                                     const std::string& lang) {
  std::vector<std::uint8_t> audio = live_.audio.take_recording();
  const bool failed =
      status == history::EntryStatus::Error || status == history::EntryStatus::Cancelled;
  // A failed or cancelled take without audio offers nothing to retry, so it gets no row. Other
  // statuses are recorded even without audio.
  if (failed && audio.empty()) return {false, std::nullopt};

  history::NewEntry row;
  row.kind = kind == TakeKind::Correction  ? history::EntryKind::Correction
             : kind == TakeKind::Translate ? history::EntryKind::Translate
                                           : history::EntryKind::Dictation;
  row.status = status;
  row.cleaned_text = text;
  row.lang = lang;
  if (kind == TakeKind::Correction) row.original_text = s_.original_text;
  if (kind == TakeKind::Translate) row.target_lang = s_.target_lang;
  row.source_app = ctx_.app.system->app_name_for_pid(s_.focus.pid);
  // A capture still running is measured up to now; after a stop or a cancel while processing, the
  // length fixed by stop_take applies.
  row.audio_ms =
      static_cast<std::int64_t>(s_.capture_started ? ms_since(*s_.capture_started) : s_.audio_ms);
  row.char_count = text_measure::scalar_count(text);
  // The start time is taken out, not just read, so a later row cannot inherit it. A row with
  // status Error gets no transcribe_ms.
  std::optional<base::TimePoint> processing = std::exchange(s_.processing_started, std::nullopt);
  if (status != history::EntryStatus::Error && processing) {
    row.transcribe_ms = static_cast<std::int64_t>(ms_since(*processing));
  }
  if (kind == TakeKind::Dictation && s_.cleanup_style) {
    row.cleanup = *s_.cleanup_style == "asr" ? "asr" : "llm";
  }
  std::optional<std::uint32_t> retention = ctx_.config.borrow()->history_retention_days;

  auto store = ctx_.history.borrow_mut();
  std::optional<std::int64_t> id = store->insert(row);
  if (!id) return {false, std::nullopt};
  // The row is inserted first because the WAV file is written under its id. If that write fails,
  // the row stays without a path, and retry_entry answers it with NoLocalAudio.
  if (!audio.empty()) {
    if (auto path = audio_store::write_wav(*id, audio)) store->set_audio_path(*id, *path);
  }
  store->prune(retention);
  return {true, id};
}

}  // namespace tq::hud
