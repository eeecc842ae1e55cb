// The take's start: the three kinds of take share one preamble, then the token (refreshed when
// it is about to run out), the recorder and the session; while it records, the context's
// follow-up, the output's mute and the microphone's levels.

#include "hud/hud_view.h"

#include <utility>
#include <variant>

#include "base/fatal.h"
#include "base/log.h"
#include "hud/controller_detail.h"
#include "i18n/i18n.h"

namespace tq::hud {

using namespace detail;

namespace {

// Maps a kind of take back to the command that starts it, so that start_take can hand that command
// to the permission request. Dictation leaves the switch and shares the final return, which also
// covers a value outside the enum.
AppCommand command_of(TakeKind kind) {
  switch (kind) {
    case TakeKind::Correction:
      return AppCommand::Correct;
    case TakeKind::Translate:
      return AppCommand::Translate;
    case TakeKind::Dictation:
      break;
  }
  return AppCommand::ToggleDictation;
}

std::string_view name_of(TakeKind kind) {
  switch (kind) {
    case TakeKind::Correction:
      return "correction";
    case TakeKind::Translate:
      return "translation";
    case TakeKind::Dictation:
      break;
  }
  return "dictation";
}

}  // namespace

// Every kind of take starts here: the microphone, the focus, the trust and the first context
// phase are read, the transient panels close, and a signed-in account begins the take; the
// token is refreshed first when it is about to run out.
void HudView::start_take(TakeKind kind) {
  if (s_.busy != BusyState::Idle || s_.preflight || slot().live_take()) return;
  std::optional<std::string> corrected;
  if (kind == TakeKind::Correction) {
    // The age test is strict: a result exactly kCorrectionWindow old can still be corrected. A
    // missing result ends here too, before the microphone or any context is touched.
    if (!s_.last_result || ctx_.app.main.now() - s_.last_result->at > kCorrectionWindow) {
      TQ_INFO(kTarget, "correction: no recent result within window → ignored");
      return;
    }
    // Held in a local until the permission and sign-in checks have passed, so a start that stops
    // at either leaves s_.original_text as it was.
    corrected = s_.last_result->text;
  }
  // A correction in the "asr" style records nothing, so it needs no microphone.
  const bool records = kind != TakeKind::Correction || ctx_.config.borrow()->cleanup_style != "asr";
  // When records is false the permission is neither read nor asked for. A false return means the
  // request or the card has already been dealt with, so nothing more is shown here.
  if (records && !ensure_microphone_permission(command_of(kind))) return;

  capsule_.reset_level();
  s_.ax_trusted = ctx_.app.system->accessibility_trusted();
  s_.focus = ctx_.app.focus->focus_snapshot();
  // Taken here, not in start_session, because that may run only after a token refresh; the context
  // then still describes the moment the take was asked for.
  capture_context();
  // Only a dictation goes to the onboarding's practice field.
  s_.practice = kind == TakeKind::Dictation && windows_.practice_view() != nullptr &&
                windows_.onboarding_is_key();
  feedback_.reset_transient();

  if (!ctx_.auth.borrow()->signed_in()) {
    TQ_INFO(kTarget, "not signed in; opening login before " + std::string(name_of(kind)));
    windows_.open(WindowKind::Login);
    return;
  }
  s_.original_text = std::move(corrected);
  // live_start_message and begin_recording tell the mode from which of these two optionals is set,
  // so a language left from an earlier translation would turn a dictation into one.
  s_.target_lang.reset();
  if (kind == TakeKind::Translate) s_.target_lang = ctx_.config.borrow()->translation_target_lang;

  std::optional<std::uint64_t> id = begin_take();
  if (!id) {
    clear_take_mode();
    return;
  }
  // With a valid token the session starts within this call. Without one the take stays in
  // preflight, and on_start_token either starts it or gives it up.
  std::optional<std::string> token = ctx_.auth.borrow()->valid_access();
  if (token) {
    start_session(*id, std::move(*token));
  } else {
    spawn_start_refresh(*id, kind);
  }
}

bool HudView::ensure_microphone_permission(AppCommand command) {
  switch (ctx_.app.system->microphone_status()) {
    case MicrophoneStatus::Authorized:
      return true;
    case MicrophoneStatus::NotDetermined:
      TQ_INFO(kTarget, "microphone permission undetermined; requesting before recording");
      ctx_.app.system->request_microphone_permission(command,
                                                     ctx_.command_sender.value_or(CommandSender{}));
      // Asking does not wait for the answer: this attempt ends with no take begun, and the command
      // travels with the request.
      return false;
    case MicrophoneStatus::Denied:
    case MicrophoneStatus::Restricted:
      break;
  }
  TQ_WARN(kTarget, "microphone permission denied; not recording");
  show_feedback(feedback::FeedbackKind::MicDenied);
  return false;
}

void HudView::capture_context() {
  FirstPhaseCapture capture =
      ctx_.app.context->capture_first(ctx_.dictionary->terms(), ctx_.app.main.wall_now());
  // Logged before the move on the next line, which may leave the capture's context empty.
  ctx_.app.context->log_capture("first", capture.context);
  live_.capture = std::move(capture);
}

// Claims the slot for a new live take and clears what the previous one left. An empty result means
// another take is active or pending, and then neither the counter nor the slot has changed.
std::optional<std::uint64_t> HudView::begin_take() {
  if (s_.busy != BusyState::Idle || s_.preflight || slot().live_take()) return std::nullopt;

  learning_.stop();

  // Read before set_latest puts the new take in the slot; afterwards the retry it replaces could
  // no longer be seen.
  bool displaced_retry = slot().retry_attempt().has_value();
  // Ids only count up: after take 4 this one is 5, and on_capture_tick then drops level samples
  // still marked 4.
  std::uint64_t id = ++s_.take_counter;
  retries_.set_latest(recovery::TakeSlot::live(id));
  s_.preflight = id;

  feedback_.close_update_prompt();
  // Ties the take to the account it began under; on_capture_tick aborts the take when the account
  // no longer matches.
  s_.take_revision = ctx_.auth.borrow()->account_revision();
  s_.retry_insert.reset();
  s_.audio_ms = 0;
  s_.capture_started.reset();
  live_.intent.reset();
  s_.refresh_retried = false;

  if (displaced_retry) set_capsule_visible();
  // The hot key rule looks at the slot's retry attempt, so it is applied only once the slot has
  // its new owner.
  rearm_hotkeys();
  return id;
}

// Turns a pending take into a running one: the recorder starts first, then the connection opens,
// and only then are both stored in live_. The guard repeats the checks because the call may come
// from a token refresh, by which time the take can have been dropped or replaced.
void HudView::start_session(std::uint64_t id, std::string token) {
  if (s_.preflight != id || s_.busy != BusyState::Idle || live_.session || !slot().holds_live(id)) {
    return;
  }
  feedback_.close_toasts();

  const config::Config settings = *ctx_.config.borrow();
  const bool without_recording = s_.original_text && settings.cleanup_style == "asr";

  auto [chunk_tx, chunk_rx] = base::make_channel<net::AudioChunk>();
  std::unique_ptr<Recording> recorder;
  if (without_recording) {
    // No recorder will feed this channel, so its sender is given up here while the session still
    // receives the other end.
    chunk_tx = base::Sender<net::AudioChunk>{};
  } else {
    // Started ahead of the connection, so a microphone that fails never opens a session.
    auto started = ctx_.app.sessions->start_recorder(std::move(chunk_tx), level_sender_, id);
    if (!started) {
      TQ_ERROR(kTarget, "start recording failed: " + started.error());
      abandon_preflight(id);
      s_.busy = BusyState::Idle;
      rearm_hotkeys();
      feedback_.show_update_ready();
      show_feedback(feedback::FeedbackKind::MicStart, std::nullopt, started.error());
      return;
    }
    recorder = std::move(started.value());
  }

  std::string url = config::Config::effective_server_url();
  // Must run before live_.capture is emptied further down, since the message takes its terms and
  // context from there.
  net::StartMsg msg = live_start_message(settings, std::move(token));
  std::shared_ptr<net::RecordingSink> buffer = live_.audio.begin();
  s_.partial_text.reset();
  auto [events_tx, events_rx] = base::make_channel<net::SessionEvent>();
  // begin_take sets the revision before any session can start, so an empty one here is a broken
  // invariant and not a failure to show the user. The check also guards the dereferences below.
  if (!s_.take_revision) base::fatal("live intent carries account revision");
  // The intent takes its copy of the message first; connect is given the original by move, so
  // swapping the two would store a moved-from message.
  live_.intent = LiveIntent{msg, *s_.take_revision};
  s_.refresh_retried = false;

  net::Session session =
      ctx_.app.sessions->connect(url, std::move(msg), net::AudioPrefix{}, std::move(chunk_rx),
                                 std::move(events_tx), std::move(buffer));
  s_.preflight.reset();
  live_.recorder = std::move(recorder);
  live_.session = std::move(session);

  // A moved-from optional still counts as holding a value, so exchange is used to leave
  // live_.capture truly empty.
  std::optional<FirstPhaseCapture> capture = std::exchange(live_.capture, std::nullopt);
  if (!without_recording && capture) spawn_context_follow_up(std::move(*capture), id);
  pump_session_events(std::move(events_rx), id, *s_.take_revision);

  if (without_recording) {
    process_without_recording(id);
  } else {
    begin_recording(id, settings);
  }
}

// The start message of the live take: its mode, the recent context (not for a correction), the
// cleanup style (a dictation's only), the ranked terms and the first context phase.
net::StartMsg HudView::live_start_message(const config::Config& settings, std::string token) {
  // The order of the tests matters: if both optionals were set, the take would be a correction.
  const bool correction = s_.original_text.has_value();
  const bool translation = s_.target_lang.has_value();
  net::StartMsg msg = correction    ? net::StartMsg::correction(token, "auto", *s_.original_text)
                      : translation ? net::StartMsg::translation(token, "auto", *s_.target_lang)
                                    : net::StartMsg(token, "auto");
  token.clear();
  if (settings.context_enabled && !correction) {
    msg.recent_context = ctx_.history.borrow_mut()->recent_context(settings.context_window_secs);
  }
  // Cleared for every kind and set again only for a dictation, so a correction or translation does
  // not keep the style of an earlier take.
  s_.cleanup_style.reset();
  if (!correction && !translation) {
    msg.cleanup = settings.cleanup_style;
    s_.cleanup_style = settings.cleanup_style;
  }
  // The first phase has already ordered the terms; they are ranked afresh only when there is no
  // capture.
  msg.terms = live_.capture ? live_.capture->glossary_order
                            : ctx_.app.context->rank_terms(ctx_.dictionary->terms());
  if (live_.capture) {
    msg.context = live_.capture->context;
    ctx_.app.context->log_recognizer_inputs("start", live_.capture->context, msg.terms,
                                            msg.recent_context);
  }
  return msg;
}

// A correction in the "asr" style has its text already: the session is stopped at once and the
// capsule shows the processing face.
void HudView::process_without_recording(std::uint64_t id) {
  live_.session->send(net::SessionCommand::stop());
  s_.audio_ms = 0;
  auto samples = ctx_.history.borrow_mut()->recent_transcribe_samples(kPredictionSamples, "llm");
  capsule_.set_predicted_ms(history::predict_transcribe_ms(samples, 0, "llm"));
  reveal_capsule();
  s_.processing_started = ctx_.app.main.now();
  set_busy(BusyState::Processing);
  capsule_.enter_processing();
  ctx_.capsule->request_redraw();
  spawn_watchdog(s_.take_revision, id);
}

// The recording face: the start cue, the hint of what the take does (a dictation's only for the
// first few), the receipt's loop and the output's mute.
void HudView::begin_recording(std::uint64_t id, const config::Config& settings) {
  // The cue is requested before the mute is scheduled, and the mute itself waits for
  // kOutputMuteDelay.
  if (settings.play_sounds) ctx_.app.system->play_start_cue();
  std::optional<std::string> hint;
  if (s_.original_text) {
    hint = i18n::text("hud.correcting");
  } else if (s_.target_lang) {
    std::string label = config::translation_lang_label(*s_.target_lang);
    hint = i18n::text("hud.speaking", {{"lang", label}});
  } else if (settings.recording_hint_count < kHintedDictations) {
    {
      // The mutable borrow lives only in this block, so it ends before the calls below that may
      // read the config. The settings argument is a separate copy: if it holds 2, then 3 is saved
      // while settings still says 2.
      auto c = ctx_.config.borrow_mut();
      ++c->recording_hint_count;
      c->save();
    }
    hint =
        i18n::text(settings.hold_to_talk ? "hud.release_to_finish" : "hud.press_again_to_finish");
  }
  reveal_capsule();
  if (hint) {
    feedback_.show_standing_hint(*hint);
  }
  s_.capture_started = ctx_.app.main.now();
  // From here on_capture_tick lets levels through to the capsule and a context follow-up may be
  // sent; both require the Recording state.
  set_busy(BusyState::Recording);
  feedback_.receipt_loop(id);
  if (settings.mute_while_recording) spawn_output_mute(id);
}

void HudView::spawn_context_follow_up(FirstPhaseCapture capture, std::uint64_t id) {
  base::Executor& main = ctx_.app.main;
  // The terms and the time are read on the calling thread as the closure is built, so the
  // background job works on its own values. The weak handle is locked only back on the main
  // thread, and the result is dropped if the view has gone.
  ctx_.app.background.run([&main, context = ctx_.app.context, capture = std::move(capture),
                           terms = ctx_.dictionary->terms(), now = main.wall_now(), w = weak(),
                           id] {
    context_capture::DictationContext second = context->capture_follow_up(capture, terms, now);
    main.post([w, id, second = std::move(second)]() mutable {
      if (auto self = w.lock()) self->send_context_follow_up(id, std::move(second));
    });
  });
}

void HudView::send_context_follow_up(std::uint64_t id, context_capture::DictationContext context) {
  // The follow-up takes time in the background, so the take may have stopped or given way to
  // another before it arrives; it is then discarded.
  if (!slot().holds_live(id) || s_.busy != BusyState::Recording) {
    TQ_INFO(kTarget, "dictation context follow-up dropped: recording already ended");
    return;
  }
  ctx_.app.context->log_capture("follow_up", context);
  if (live_.session) live_.session->send_context_update(std::move(context));
}

// The delayed task judges the state at the time it runs. If take 7 scheduled it and take 8 is
// recording by then, the test for 7 fails and 8 is not muted by the older timer.
void HudView::spawn_output_mute(std::uint64_t id) {
  ctx_.app.main.post_after(kOutputMuteDelay, [w = weak(), id] {
    auto self = w.lock();
    if (!self) return;
    // Only while this take still records: a stop during the tail has already unmuted, and
    // nothing after it would unmute again.
    if (self->slot().holds_live(id) && self->s_.busy == BusyState::Recording &&
        self->capsule_.capturing()) {
      self->ctx_.app.system->set_system_output_muted(true);
      self->live_.output_muted = true;
    }
  });
}

void HudView::on_capture_tick(const audio::LevelSample& sample) {
  const std::uint64_t id = sample.take_id;
  if (id != s_.take_counter) return;
  // Checked ahead of the Recording test, so a change of account ends a live take in other states
  // too. Level samples drive this check, so it runs as often as they arrive.
  if (slot().holds_live(id) && !account_matches(s_.take_revision)) {
    abort_take(id);
    return;
  }
  if (s_.busy != BusyState::Recording) return;
  capsule_.observe(sample);
}

void HudView::spawn_start_refresh(std::uint64_t id, TakeKind kind) {
  // Captured before the request goes out, so adopt_refresh can set the outcome against the sign-in
  // state of that moment.
  const auth::TokenTicket ticket = auth::TokenTicket::capture(*ctx_.auth.borrow());
  ctx_.refresh_token([this, id, kind, ticket](const auth::RefreshOutcome& outcome) {
    on_start_token(outcome, id, ticket, kind);
  });
}

// Ends the wait that spawn_start_refresh began: a usable token starts the session, and any other
// step gives up the preflight.
void HudView::on_start_token(const auth::RefreshOutcome& outcome, std::uint64_t id,
                             const auth::TokenTicket& ticket, TakeKind kind) {
  // Tokens for a take no longer waiting for its start are dropped unstored.
  if (std::holds_alternative<auth::FreshToken>(outcome) &&
      (s_.preflight != id || s_.busy != BusyState::Idle || live_.session ||
       !slot().holds_live(id))) {
    // Only a fresh token leaves here; other outcomes still go through adopt_refresh even when the
    // take is gone.
    return;
  }
  const auth::TokenStep step = auth::adopt_refresh(*ctx_.auth.borrow_mut(), ticket, outcome,
                                                   auth::WhenSuperseded::UseCurrent);
  if (step.kind == auth::TokenStep::Kind::Ready) {
    start_session(id, *step.token);
    return;
  }
  // If this take's preflight is no longer there to abandon, the user has moved on, and neither a
  // login window nor an error card appears for it.
  if (!abandon_preflight(id)) return;
  // Undoes the mode start_take set, so the abandoned text or language cannot decide the kind of a
  // later take.
  if (kind == TakeKind::Correction) s_.original_text.reset();
  if (kind == TakeKind::Translate) s_.target_lang.reset();
  if (step.kind == auth::TokenStep::Kind::SignInNeeded) {
    ctx_.app.account->apply_sign_out();
    windows_.open(WindowKind::Login);
  } else if (step.kind == auth::TokenStep::Kind::Failed) {
    TQ_ERROR(kTarget, "token refresh failed: " + step.message);
    teardown_recording();
    show_feedback(feedback::FeedbackKind::AuthNetwork, std::nullopt, step.message);
  }
}

}  // namespace tq::hud
