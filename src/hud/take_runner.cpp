// The take's start: the three kinds of take share one preamble, then the token (refreshed when
// it is about to run out), the recorder and the session; while it records, the context's
// follow-up, the output's mute and the microphone's levels.

#include "hud/take_runner.h"

#include <utility>
#include <variant>

#include "base/fatal.h"
#include "base/log.h"
#include "hud/controller_detail.h"
#include "i18n/i18n.h"

namespace tq::hud {

using namespace detail;

namespace {

// The target's application as the take's capture found it in front: its identifier, the
// focus's process, and the blacklist's verdict on the take.
CapturedApp captured_app_of(const context_capture::DictationContext& context,
                            const FocusSnapshot& focus) {
  CapturedApp app;
  if (!context.active_application.app_identifier.empty())
    app.bundle_id = context.active_application.app_identifier;
  app.pid = focus.pid;
  app.blocked = context.context_metadata.is_text_capture_blocked_by_blacklist;
  return app;
}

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

TakeRunner::TakeRunner(const ControllerContext& ctx, TakeState& state, Links links)
    : ctx_(ctx), s_(state), links_(std::move(links)) {}

TakeRunner::~TakeRunner() { write_held_row(); }

void TakeRunner::begin(base::Sender<audio::LevelSample> levels) {
  level_sender_ = std::move(levels);
  s_.ax_trusted = ctx_.app.system->accessibility_trusted();
}

void TakeRunner::set_busy(BusyState busy) {
  s_.busy = busy;
  links_.calls.rearm_hotkeys();
  links_.feedback.show_update_ready();
}

void TakeRunner::settle_busy() {
  if (s_.busy != BusyState::Inserting) s_.busy = BusyState::Idle;
}

bool TakeRunner::records(std::uint64_t id) const {
  return slot_.latest().holds_live(id) && s_.busy == BusyState::Recording &&
         links_.capsule.capturing();
}

recovery::RetryRights TakeRunner::finish_retry(std::uint64_t attempt) {
  recovery::RetryRights rights = slot_.finish_retry(attempt);
  links_.calls.rearm_hotkeys();
  return rights;
}

bool TakeRunner::account_matches(std::optional<std::uint64_t> carried) const {
  return carried && *carried == ctx_.auth.borrow()->account_revision();
}

std::uint64_t TakeRunner::ms_since(base::TimePoint t) const {
  return whole_ms(ctx_.app.main.now() - t);
}

// Every kind of take starts here: the microphone's permission and the trust are read, the
// transient panels close, and a signed-in account begins the take. The microphone starts at
// once, so the speech from the press on is in the take whatever the reads of the screen cost;
// the focus and the first context phase are read then (off the main thread where they wait for
// other applications), and the session starts once they are in, its token refreshed first when
// it is about to run out. The audio waits in its channel meanwhile.
void TakeRunner::start(TakeKind kind) {
  // The microphone runs from the press: a second press while the start still reads the screen
  // or waits for its token is the person's stop, which comes once the take records.
  if (s_.preflight && live_.recorder && slot_.latest().holds_live(*s_.preflight)) {
    live_.stop_when_recording = true;
    return;
  }
  if (s_.busy != BusyState::Idle || s_.preflight || slot_.latest().live_take()) {
    TQ_DEBUG(kTarget, "trigger: " + std::string(name_of(kind)) +
                          " not started: the last take is still " +
                          (s_.preflight ? "starting" : "going"));
    return;
  }
  std::optional<std::string> corrected;
  if (kind == TakeKind::Correction) {
    std::optional<LastResult> last = links_.last_result();
    if (!last || ctx_.app.main.now() - last->at > kCorrectionWindow) {
      TQ_INFO(kTarget, "correction: no recent result within window → ignored");
      return;
    }
    corrected = std::move(last->text);
  }
  // A correction in the "asr" style records nothing, so it needs no microphone.
  const bool records = kind != TakeKind::Correction || ctx_.config.borrow()->cleanup_style != "asr";
  if (records && !ensure_microphone_permission(command_of(kind))) return;

  links_.capsule.reset_level();
  s_.ax_trusted = ctx_.app.system->accessibility_trusted();
  // Only a dictation goes to the onboarding's practice field.
  s_.practice = kind == TakeKind::Dictation && links_.windows.practice_view() != nullptr &&
                links_.windows.onboarding_is_key();
  links_.feedback.reset_transient();

  if (!ctx_.auth.borrow()->signed_in()) {
    TQ_INFO(kTarget, "not signed in; opening login before " + std::string(name_of(kind)));
    links_.windows.open(WindowKind::Login);
    read_screen(std::nullopt, kind);
    return;
  }
  s_.original_text = std::move(corrected);
  s_.target_lang.reset();
  if (kind == TakeKind::Translate) s_.target_lang = ctx_.config.borrow()->translation_target_lang;

  std::optional<std::uint64_t> id = begin_take();
  if (!id) {
    clear_take_mode();
    return;
  }
  if (records && !start_recorder(*id)) return;
  read_screen(*id, kind);
}

// The focus and the first context phase of the take `id` (none: of a start that opened no take,
// kept all the same until the next start).
void TakeRunner::read_screen(std::optional<std::uint64_t> id, TakeKind kind) {
  auto read = [focus = ctx_.app.focus, context = ctx_.app.context, terms = ctx_.dictionary->terms(),
               now = ctx_.app.main.wall_now()] {
    ScreenAtStart seen;
    seen.focus = focus->focus_snapshot();
    seen.capture = context->capture_first(terms, now);
    return seen;
  };
  auto then = [this, id, kind](const ScreenAtStart& seen) { on_screen_read(id, kind, seen); };
  if (ctx_.app.focus->waits_for_applications()) {
    ctx_.off_main(std::move(read), std::move(then));
  } else {
    then(read());
  }
}

void TakeRunner::on_screen_read(std::optional<std::uint64_t> id, TakeKind kind,
                                const ScreenAtStart& seen) {
  // A take dropped meanwhile (Escape) keeps nothing of it: a later result's delivery reads the
  // focus of its own take.
  if (id && !(s_.preflight == id && slot_.latest().holds_live(*id))) return;
  s_.focus = seen.focus;
  s_.captured = captured_app_of(seen.capture.context, seen.focus);
  ctx_.app.context->log_capture("first", seen.capture.context);
  live_.capture = seen.capture;
  if (!id) return;
  std::optional<std::string> token = ctx_.auth.borrow()->valid_access();
  if (token) {
    start_session(*id, std::move(*token));
  } else {
    spawn_start_refresh(*id, kind);
  }
}

// The microphone of the take `id`, recording into the channel its session reads once it starts.
bool TakeRunner::start_recorder(std::uint64_t id) {
  live_.early_levels.clear();
  live_.stop_when_recording = false;
  auto [chunk_tx, chunk_rx] = base::make_channel<net::AudioChunk>();
  // The journal waits for the focus: a password field's take keeps nothing on disk, not even
  // while it is captured.
  std::shared_ptr<net::RecordingSink> recording = live_.audio.begin();
  auto started =
      ctx_.app.sessions->start_recorder(std::move(chunk_tx), level_sender_, id, recording);
  if (!started) {
    TQ_ERROR(kTarget, "start recording failed: " + started.error());
    live_.audio.drop();
    abandon_preflight(id);
    s_.busy = BusyState::Idle;
    links_.calls.rearm_hotkeys();
    links_.feedback.show_update_ready();
    links_.calls.show_feedback(feedback::FeedbackKind::MicStart, std::nullopt, started.error());
    return false;
  }
  live_.recorder = std::move(started.value());
  live_.chunks = std::move(chunk_rx);
  live_.recording_since = ctx_.app.main.now();
  return true;
}

bool TakeRunner::ensure_microphone_permission(AppCommand command) {
  switch (ctx_.app.system->microphone_status()) {
    case MicrophoneStatus::Authorized:
      return true;
    case MicrophoneStatus::NotDetermined:
      TQ_INFO(kTarget, "microphone permission undetermined; requesting before recording");
      ctx_.app.system->request_microphone_permission(command,
                                                     ctx_.command_sender.value_or(CommandSender{}));
      return false;
    case MicrophoneStatus::Denied:
    case MicrophoneStatus::Restricted:
      break;
  }
  TQ_WARN(kTarget, "microphone permission denied; not recording");
  links_.calls.show_feedback(feedback::FeedbackKind::MicDenied);
  return false;
}

std::optional<std::uint64_t> TakeRunner::begin_take() {
  if (s_.busy != BusyState::Idle || s_.preflight || slot_.latest().live_take()) return std::nullopt;

  links_.learning.stop();

  bool displaced_retry = slot_.latest().retry_attempt().has_value();
  std::uint64_t id = ++s_.take_counter;
  slot_.set_latest(recovery::TakeSlot::live(id));
  s_.preflight = id;

  links_.feedback.close_update_prompt();
  s_.take_revision = ctx_.auth.borrow()->account_revision();
  links_.live_take_begins();
  s_.audio_ms = 0;
  s_.capture_started.reset();
  live_.intent.reset();
  s_.refresh_retried = false;

  if (displaced_retry) links_.calls.hide();
  links_.calls.rearm_hotkeys();
  return id;
}

void TakeRunner::start_session(std::uint64_t id, std::string token) {
  if (s_.preflight != id || s_.busy != BusyState::Idle || live_.session ||
      !slot_.latest().holds_live(id)) {
    return;
  }
  links_.feedback.close_toasts();

  const config::Config settings = *ctx_.config.borrow();
  const bool without_recording = s_.original_text && settings.cleanup_style == "asr";

  // The recorder began at the press. Without recording there is none (the style may have changed
  // while the token was refreshed), and no audio follows.
  if (without_recording) {
    live_.recorder.reset();
    live_.chunks.reset();
    live_.recording_since.reset();
    live_.early_levels.clear();
    live_.stop_when_recording = false;
    (void)live_.audio.begin();
  } else if (!live_.chunks && !start_recorder(id)) {
    return;
  }
  if (!without_recording && !into_password_field()) live_.audio.keep_journal(journal_of(id));
  base::Receiver<net::AudioChunk> chunk_rx =
      live_.chunks ? std::move(*std::exchange(live_.chunks, std::nullopt))
                   : base::make_channel<net::AudioChunk>().second;

  std::string url = config::Config::effective_server_url();
  net::StartMsg msg = live_start_message(settings, std::move(token));
  s_.partial_text.reset();
  live_.lost.reset();
  auto [events_tx, events_rx] = base::make_channel<net::SessionEvent>();
  if (!s_.take_revision) base::fatal("live intent carries account revision");
  live_.intent = LiveIntent{msg, *s_.take_revision};
  s_.refresh_retried = false;

  net::Session session = ctx_.app.sessions->connect(url, std::move(msg), net::AudioPrefix{},
                                                    std::move(chunk_rx), std::move(events_tx));
  s_.preflight.reset();
  live_.session = std::move(session);

  std::optional<FirstPhaseCapture> capture = std::exchange(live_.capture, std::nullopt);
  if (!without_recording && capture) spawn_context_follow_up(std::move(*capture), id);
  pump_session_events(std::move(events_rx), id, *s_.take_revision);

  if (without_recording) {
    process_without_recording(id);
  } else {
    begin_recording(id, settings);
  }
}

net::StartMsg take_start_message(TakeKind kind, std::string token, const std::string& corrected,
                                 const std::string& target_lang, const config::Config& settings,
                                 const ControllerContext& ctx,
                                 std::optional<std::vector<std::string>> terms) {
  net::StartMsg msg =
      kind == TakeKind::Correction  ? net::StartMsg::correction(token, "auto", corrected)
      : kind == TakeKind::Translate ? net::StartMsg::translation(token, "auto", target_lang)
                                    : net::StartMsg(token, "auto");
  token.clear();
  if (settings.context_enabled && kind != TakeKind::Correction) {
    msg.recent_context = ctx.history.borrow_mut()->recent_context(settings.context_window_secs);
  }
  if (kind == TakeKind::Dictation) msg.cleanup = settings.cleanup_style;
  msg.terms = terms ? std::move(*terms) : ctx.app.context->rank_terms(ctx.dictionary->terms());
  return msg;
}

// The live take's start message, with the first context phase's terms and context.
net::StartMsg TakeRunner::live_start_message(const config::Config& settings, std::string token) {
  const TakeKind kind = take_kind();
  std::optional<std::vector<std::string>> terms;
  if (live_.capture) terms = live_.capture->glossary_order;
  net::StartMsg msg =
      take_start_message(kind, std::move(token), s_.original_text.value_or(""),
                         s_.target_lang.value_or(""), settings, ctx_, std::move(terms));
  s_.cleanup_style.reset();
  if (kind == TakeKind::Dictation) s_.cleanup_style = settings.cleanup_style;
  if (live_.capture) {
    msg.context = live_.capture->context;
    ctx_.app.context->log_recognizer_inputs("start", live_.capture->context, msg.terms,
                                            msg.recent_context);
  }
  return msg;
}

// A correction in the "asr" style has its text already: the session is stopped at once and the
// capsule shows the processing face.
void TakeRunner::process_without_recording(std::uint64_t id) {
  live_.session->send(net::SessionCommand::stop());
  s_.audio_ms = 0;
  auto samples = ctx_.history.borrow_mut()->recent_transcribe_samples(kPredictionSamples, "llm");
  links_.capsule.set_predicted_ms(history::predict_transcribe_ms(samples, 0, "llm"));
  links_.calls.reveal_capsule();
  s_.processing_started = ctx_.app.main.now();
  set_busy(BusyState::Processing);
  links_.capsule.enter_processing();
  ctx_.capsule->request_redraw();
  spawn_watchdog(s_.take_revision, id);
}

// The recording face: the start cue, the hint of what the take does (a dictation's only for the
// first few), the receipt's loop and the output's mute.
void TakeRunner::begin_recording(std::uint64_t id, const config::Config& settings) {
  if (settings.play_sounds) ctx_.app.system->play_start_cue();
  std::optional<std::string> hint;
  if (s_.original_text) {
    hint = i18n::text("hud.correcting");
  } else if (s_.target_lang) {
    std::string label = config::translation_lang_label(*s_.target_lang);
    hint = i18n::text("hud.speaking", {{"lang", label}});
  } else if (settings.recording_hint_count < kHintedDictations) {
    {
      auto c = ctx_.config.borrow_mut();
      ++c->recording_hint_count;
      c->save();
    }
    hint =
        i18n::text(settings.hold_to_talk ? "hud.release_to_finish" : "hud.press_again_to_finish");
  }
  links_.calls.reveal_capsule();
  if (hint) {
    links_.feedback.show_standing_hint(*hint);
  }
  // The recording began at the press.
  s_.capture_started =
      std::exchange(live_.recording_since, std::nullopt).value_or(ctx_.app.main.now());
  set_busy(BusyState::Recording);
  links_.feedback.receipt_loop(id);
  if (settings.mute_while_recording) spawn_output_mute(id);
  // What the microphone heard before the take recorded: the voice trace and the voice that the
  // stop weighs begin at the press.
  for (const audio::LevelSample& sample : std::exchange(live_.early_levels, {})) {
    links_.capsule.observe(sample);
  }
  if (std::exchange(live_.stop_when_recording, false)) stop();
}

void TakeRunner::spawn_context_follow_up(FirstPhaseCapture capture, std::uint64_t id) {
  ctx_.off_main(
      [context = ctx_.app.context, capture = std::move(capture), terms = ctx_.dictionary->terms(),
       now = ctx_.app.main.wall_now()] { return context->capture_follow_up(capture, terms, now); },
      [this, id](const context_capture::DictationContext& second) {
        send_context_follow_up(id, second);
      });
}

void TakeRunner::send_context_follow_up(std::uint64_t id,
                                        context_capture::DictationContext context) {
  if (!slot_.latest().holds_live(id) || s_.busy != BusyState::Recording) {
    TQ_INFO(kTarget, "dictation context follow-up dropped: recording already ended");
    return;
  }
  ctx_.app.context->log_capture("follow_up", context);
  if (live_.session) live_.session->send_context_update(std::move(context));
}

void TakeRunner::spawn_output_mute(std::uint64_t id) {
  ctx_.after(kOutputMuteDelay, [this, id] {
    // Only while this take still records: a stop during the tail has already unmuted, and
    // nothing after it would unmute again.
    if (records(id)) {
      ctx_.app.system->set_system_output_muted(true);
      live_.output_muted = true;
    }
  });
}

void TakeRunner::on_level(const audio::LevelSample& sample) {
  const std::uint64_t id = sample.take_id;
  if (id != s_.take_counter) return;
  if (slot_.latest().holds_live(id) && !account_matches(s_.take_revision)) {
    abort_take(id);
    return;
  }
  if (s_.preflight == id && live_.recorder) {
    live_.early_levels.push_back(sample);
    return;
  }
  if (s_.busy != BusyState::Recording) return;
  links_.capsule.observe(sample);
}

bool TakeRunner::abandon_preflight(std::uint64_t id) {
  if (s_.preflight != id) return false;
  // The microphone that began at the press stops with the take that never started.
  if (!live_.session) {
    live_.recorder.reset();
    live_.chunks.reset();
    live_.recording_since.reset();
    live_.early_levels.clear();
    live_.stop_when_recording = false;
    live_.audio.drop();
  }
  s_.preflight.reset();
  s_.take_revision.reset();
  if (slot_.latest().holds_live(id)) release_slot();
  links_.calls.rearm_hotkeys();
  links_.feedback.show_update_ready();
  return true;
}

// The take's start never happens: the start checks the preflight again.
void TakeRunner::drop_pending_start() {
  abandon_preflight(*s_.preflight);
  clear_take_mode();
  live_.intent.reset();
  s_.refresh_retried = false;
}

void TakeRunner::spawn_start_refresh(std::uint64_t id, TakeKind kind) {
  const auth::TokenTicket ticket = auth::TokenTicket::capture(*ctx_.auth.borrow());
  ctx_.refresh_token([this, id, kind, ticket](const auth::RefreshOutcome& outcome) {
    on_start_token(outcome, id, ticket, kind);
  });
}

void TakeRunner::on_start_token(const auth::RefreshOutcome& outcome, std::uint64_t id,
                                const auth::TokenTicket& ticket, TakeKind kind) {
  // Tokens for a take no longer waiting for its start are dropped unstored.
  if (std::holds_alternative<auth::FreshToken>(outcome) &&
      (s_.preflight != id || s_.busy != BusyState::Idle || live_.session ||
       !slot_.latest().holds_live(id))) {
    return;
  }
  const auth::TokenStep step = auth::adopt_refresh(*ctx_.auth.borrow_mut(), ticket, outcome,
                                                   auth::WhenSuperseded::UseCurrent);
  if (step.kind == auth::TokenStep::Kind::Ready) {
    start_session(id, *step.token);
    return;
  }
  if (!abandon_preflight(id)) return;
  if (kind == TakeKind::Correction) s_.original_text.reset();
  if (kind == TakeKind::Translate) s_.target_lang.reset();
  if (step.kind == auth::TokenStep::Kind::SignInNeeded) {
    ctx_.app.account->apply_sign_out();
    links_.windows.open(WindowKind::Login);
  } else if (step.kind == auth::TokenStep::Kind::Failed) {
    TQ_ERROR(kTarget, "token refresh failed: " + step.message);
    teardown();
    links_.calls.show_feedback(feedback::FeedbackKind::AuthNetwork, std::nullopt, step.message);
  }
}

}  // namespace tq::hud
