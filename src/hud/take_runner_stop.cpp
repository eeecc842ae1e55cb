// The take's end other than its result: the stop and its tail, the watchdog, the cancel, the
// abort on an account change and the teardown.

#include "hud/take_runner.h"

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

void TakeRunner::stop() {
  const std::uint64_t id = s_.take_counter;
  if (slot_.latest().holds_live(id) && !account_matches(s_.take_revision)) {
    abort_take(id);
    return;
  }
  if (links_.capsule.phase() == CapturePhase::Stopping) return;
  // A take whose connection failed is kept however little it holds: the person learns of the
  // failure from its card.
  if (links_.capsule.voiced_ms() < kMinimumVoiceMs && !s_.original_text && !live_.lost) {
    cancel(true);
    return;
  }
  if (s_.capture_started) {
    s_.audio_ms = ms_since(*s_.capture_started) + whole_ms(kTail);
    s_.capture_started.reset();
  }
  const std::string style = s_.cleanup_style == "asr" ? "asr" : "llm";
  {
    auto samples = ctx_.history.borrow_mut()->recent_transcribe_samples(kPredictionSamples, style);
    links_.capsule.set_predicted_ms(
        history::predict_transcribe_ms(samples, static_cast<std::int64_t>(s_.audio_ms), style));
  }
  restore_output();
  if (ctx_.config.borrow()->play_sounds) ctx_.app.system->play_stop_cue();
  links_.feedback.hide_hint();
  links_.capsule.enter_stopping();

  spawn_watchdog(s_.take_revision, id);
  ctx_.after(kTail, [this, id, revision = s_.take_revision] { end_capture(id, revision); });
}

void TakeRunner::end_capture(std::uint64_t id, std::optional<std::uint64_t> revision) {
  if (!slot_.latest().holds_live(id)) {
    // A final text during the tail has already emptied the slot and asked for the progress to
    // complete; only the display part of the stop is left. A cancel, an abort or a teardown
    // hid the capsule, which leaves the Stopping phase, so none of them gets here.
    if (s_.take_counter == id && links_.capsule.phase() == CapturePhase::Stopping &&
        links_.capsule.finish_pending()) {
      if (s_.busy == BusyState::Recording) set_busy(BusyState::Processing);
      links_.capsule.enter_processing();
      ctx_.capsule->request_redraw();
    }
    return;
  }
  if (!s_.take_revision || s_.take_revision != revision || !account_matches(revision)) {
    abort_take(id);
    return;
  }
  if (links_.capsule.phase() != CapturePhase::Stopping) return;
  live_.recorder.reset();
  if (std::optional<std::string> lost = std::exchange(live_.lost, std::nullopt)) {
    end_disconnected(*lost);
    return;
  }
  if (live_.session) live_.session->send(net::SessionCommand::stop());
  s_.processing_started = ctx_.app.main.now();
  set_busy(BusyState::Processing);
  links_.capsule.enter_processing();
  ctx_.capsule->request_redraw();
}

void TakeRunner::spawn_watchdog(std::optional<std::uint64_t> revision, std::uint64_t id) {
  ctx_.after(kWatchdog, [this, revision, id] { on_watchdog(revision, id); });
}

void TakeRunner::on_watchdog(std::optional<std::uint64_t> revision, std::uint64_t id) {
  if (s_.take_counter != id || s_.busy != BusyState::Processing) return;
  if (!s_.take_revision || s_.take_revision != revision || !account_matches(revision)) {
    abort_take(id);
    return;
  }
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kWatchdog).count();
  TQ_WARN(kTarget,
          "watchdog: no terminal event " + std::to_string(seconds) + "s after stop → reset");
  auto [written, entry] = record_history(take_kind(), history::EntryStatus::Error, "", "");
  teardown();
  links_.calls.show_feedback(feedback::FeedbackKind::Timeout, written ? entry : std::nullopt);
}

// The output comes back whenever the settings mute it while recording, whether or not this take
// got as far as muting it.
void TakeRunner::restore_output() {
  if (ctx_.config.borrow()->mute_while_recording) ctx_.app.system->set_system_output_muted(false);
  live_.output_muted = false;
}

void TakeRunner::unmute_if_muted() {
  if (std::exchange(live_.output_muted, false)) ctx_.app.system->set_system_output_muted(false);
}

void TakeRunner::end_connection(bool cancel) {
  live_.recorder.reset();
  if (live_.session) {
    if (cancel) live_.session->send(net::SessionCommand::cancel());
    live_.session.reset();
  }
  live_.intent.reset();
  live_.lost.reset();
  live_.sign_out_at_end = false;
  s_.refresh_retried = false;
}

void TakeRunner::clear_take_mode() {
  s_.original_text.reset();
  s_.target_lang.reset();
}

void TakeRunner::teardown() {
  restore_output();
  end_connection(false);
  live_.audio.drop();
  clear_take_mode();
  s_.preflight.reset();
  s_.take_revision.reset();
  if (slot_.latest().holds_live(s_.take_counter)) release_slot();
  links_.calls.hide();
}

void TakeRunner::cancel(bool too_short) {
  const std::uint64_t id = s_.take_counter;
  if (slot_.latest().holds_live(id) && !account_matches(s_.take_revision)) {
    abort_take(id);
    return;
  }
  if (std::optional<std::string> lost = std::exchange(live_.lost, std::nullopt)) {
    // Without a connection the cancel keeps the take too: it is all the person has of it.
    if (s_.capture_started) s_.audio_ms = ms_since(*s_.capture_started);
    s_.capture_started.reset();
    end_disconnected(*lost);
    return;
  }
  restore_output();
  capsule::VoiceSnapshot snapshot = links_.capsule.snapshot();
  end_connection(true);

  bool saved = false;
  std::int64_t entry = 0;
  if (!too_short && links_.capsule.voiced_ms() >= kMinimumVoiceMs) {
    // No tail is added on a cancel; a cancel while processing keeps the length fixed at the stop.
    if (s_.capture_started) s_.audio_ms = ms_since(*s_.capture_started);
    auto [written, row] = record_history(take_kind(), history::EntryStatus::Cancelled, "", "");
    saved = written && row.has_value();
    if (saved) entry = *row;
  }
  live_.audio.drop();
  s_.capture_started.reset();
  s_.processing_started.reset();
  clear_take_mode();
  s_.take_revision.reset();
  if (slot_.latest().holds_live(id)) release_slot();

  if (!saved) {
    links_.calls.hide();
    return;
  }

  links_.feedback.hide_hint();
  links_.feedback.close_update_prompt();
  s_.busy = BusyState::Idle;
  links_.calls.rearm_hotkeys();
  links_.capsule.show_cancelled(std::move(snapshot), i18n::text("toast.cancelled"), entry);
}

void TakeRunner::abort_take(std::uint64_t id) {
  if (!slot_.latest().holds_live(id)) return;
  restore_output();
  end_connection(true);
  live_.audio.drop();
  s_.capture_started.reset();
  s_.processing_started.reset();
  clear_take_mode();
  s_.preflight.reset();
  s_.take_revision.reset();
  release_slot();
  s_.busy = BusyState::Idle;
  links_.calls.hide();
}

}  // namespace tq::hud
