#include "hud/hud_view.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include "base/fatal.h"
#include "base/log.h"
#include "base/utf8.h"
#include "hud/panel_layout.h"
#include "hud/receipt.h"
#include "hud/text_measure.h"
#include "i18n/i18n.h"
#include "session/audio_store.h"
#include "session/correction.h"
#include "system/hotkey.h"

namespace tq::hud {
namespace {

using namespace std::chrono_literals;

constexpr float kMinimumVoiceMs = 280.0f;
constexpr auto kTail = 270ms;
constexpr std::int64_t kPredictionSamples = 6;
constexpr auto kWatchdog = 50s;
constexpr auto kCompletion = 200ms;
constexpr auto kCompletionLeave = 60ms;
constexpr auto kOutputMuteDelay = 400ms;
constexpr auto kCancelledRelease = 350ms;
constexpr auto kCancelledLeave = 5s;
constexpr auto kFadeStep = 16ms;
constexpr int kFadeInSteps = 25;
constexpr float kFadeInMs = 400.0f;
constexpr int kFadeOutSteps = 24;
constexpr float kFadeOutMs = 380.0f;
constexpr double kCapsuleMargin = 48.0;
constexpr std::uint32_t kHintedDictations = 3;
constexpr auto kDeferPrompt = std::chrono::seconds(86'400);
constexpr auto kReceiptEvery = 15s;
constexpr auto kHintRestore = 2600ms;
constexpr int kErrorFadeSteps = 6;
constexpr auto kErrorFaceStay = 5s;
constexpr float kCardWidth = 300.0f;
constexpr auto kCorrectionWindow = 60s;

float ease_in_out_cubic(float t) {
  if (t < 0.5f) return 4.0f * t * t * t;
  const float u = 2.0f - 2.0f * t;
  return 1.0f - u * u * u / 2.0f;
}

std::string_view focus_class_name(FocusClass c) {
  switch (c) {
    case FocusClass::Editable:
      return "editable";
    case FocusClass::InsertOnly:
      return "insert-only";
    case FocusClass::NotEditable:
      return "not editable";
  }
  return "not editable";
}

std::string optional_text(std::optional<int> v) { return v ? std::to_string(*v) : "none"; }

std::string bool_text(bool v) { return v ? "true" : "false"; }

std::string range_text(const std::optional<std::pair<std::int64_t, std::int64_t>>& r) {
  if (!r) return "none";
  return "(" + std::to_string(r->first) + ", " + std::to_string(r->second) + ")";
}

std::string recorded_text(const std::optional<RecordedRange>& r) {
  if (!r) return "none";
  return "(" + std::to_string(r->location) + ", " + std::to_string(r->length) + ", pid " +
         std::to_string(r->pid) + ")";
}

std::uint64_t whole_ms(base::Duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

std::optional<PromptShown> prompt_for(const UpdateSnapshot& update, base::WallTime now) {
  const bool ready = update.phase == updater::PhaseTag::Ready ||
                     update.phase == updater::PhaseTag::FailedWithPrepared;
  const bool deferred = update.deferred_until && now < *update.deferred_until;
  if (!ready || deferred || !update.prepared_version) return std::nullopt;
  PromptShown prompt{*update.prepared_version, std::nullopt};
  if (update.phase == updater::PhaseTag::FailedWithPrepared) prompt.error = update.error;
  return prompt;
}

// ---------------------------------------------------------------------------------------------
// Construction

std::shared_ptr<HudView> HudView::create(
    base::Shared<config::Config> config, base::Shared<history::HistoryStore> history,
    std::shared_ptr<Dictionary> dictionary, base::Shared<auth::AuthState> auth,
    hotkey::Hotkeys* hotkeys, std::shared_ptr<KeyTap> tap, std::shared_ptr<UpdaterPort> updater,
    std::optional<CommandSender> command_sender, CommandReceiver commands,
    std::shared_ptr<HudSurface> capsule, HudServices app) {
  std::shared_ptr<HudView> view(
      new HudView(std::move(config), std::move(history), std::move(dictionary), std::move(auth),
                  hotkeys, std::move(tap), std::move(updater), std::move(command_sender),
                  std::move(capsule), std::move(app)));
  view->construct(std::move(commands));
  return view;
}

HudView::HudView(base::Shared<config::Config> config, base::Shared<history::HistoryStore> history,
                 std::shared_ptr<Dictionary> dictionary, base::Shared<auth::AuthState> auth,
                 hotkey::Hotkeys* hotkeys, std::shared_ptr<KeyTap> tap,
                 std::shared_ptr<UpdaterPort> updater, std::optional<CommandSender> command_sender,
                 std::shared_ptr<HudSurface> capsule, HudServices app)
    : config_(std::move(config)),
      history_(std::move(history)),
      dictionary_(std::move(dictionary)),
      auth_(std::move(auth)),
      hotkeys_(hotkeys),
      tap_(std::move(tap)),
      updater_(std::move(updater)),
      command_sender_(std::move(command_sender)),
      surface_(std::move(capsule)),
      app_(std::move(app)) {}

void HudView::construct(CommandReceiver commands) {
  // The capsule window: it follows the system appearance in Auto mode, casts no shadow, and once
  // made becomes a panel that clicks go through.
  capsule_native_window_ = surface_->has_native_window();
  surface_->watch_appearance([config = config_, surface = std::weak_ptr<HudSurface>(surface_)] {
    auto s = surface.lock();
    if (s && config.borrow()->appearance_mode == config::AppearanceMode::Auto) {
      s->follow_system_appearance();
    }
  });
  surface_->disable_shadow();
  if (capsule_native_window_) {
    // On the next turn, once the toolkit has finished making the window; the capsule then
    // starts click-through.
    app_.main.post([surface = std::weak_ptr<HudSurface>(surface_)] {
      if (auto s = surface.lock()) {
        s->apply_panel_surgery();
        s->set_ignores_mouse(true);
      }
    });
  }

  // The microphone's levels reach the capsule through a channel of their own.
  auto [level_tx, level_rx] = base::make_channel<audio::LevelSample>();
  level_sender_ = std::move(level_tx);
  levels_ = std::move(level_rx);

  // An update that becomes ready shows in the capsule; the notice the last update left is
  // announced once the pumps run.
  updater_->observe([w = weak()] {
    if (auto self = w.lock()) self->show_update_ready();
  });
  std::optional<std::string> notice = updater_->take_activation_notice();

  // Commands and levels are delivered on the main thread; then the periodic jobs start.
  commands_ = std::move(commands);
  commands_.subscribe(app_.main, [w = weak()](AppCommand command) {
    if (auto self = w.lock()) self->handle_event(command);
    // The mark the start-up benchmark waits for: the program is up and answering commands.
    static bool first_turn = true;
    if (std::exchange(first_turn, false)) TQ_DEBUG(kTarget, "command pump: first turn");
  });
  levels_.subscribe(app_.main, [w = weak()](audio::LevelSample sample) {
    if (auto self = w.lock()) self->on_capture_tick(sample);
  });
  check_input_monitoring();
  periodic_sync();
  blacklist_refresh_loop();
  announce_update(std::move(notice));

  // The starting state: whether Accessibility is trusted, and the phase's and capsule's clocks.
  s_.ax_trusted = app_.system->accessibility_trusted();
  s_.phase_started = app_.main.now();
  s_.hud_clock = app_.main.now();
}

// ---------------------------------------------------------------------------------------------
// Dispatch

DispatchInputs HudView::dispatch_inputs() const {
  return DispatchInputs{s_.busy,
                        slot().retry_attempt().has_value(),
                        s_.preflight.has_value(),
                        s_.card_window.has_value(),
                        s_.copy_text.has_value(),
                        edit_tracker_.has_value()};
}

void HudView::handle_event(const AppCommand& command) {
  switch (dispatch(dispatch_inputs(), command.tag)) {
    case Action::Ignore:
      return;
    case Action::StartDictation:
      start_dictation();
      return;
    case Action::StartCorrection:
      start_correction();
      return;
    case Action::StartTranslation:
      start_translation();
      return;
    case Action::StopTake:
      stop_take();
      return;
    case Action::DropRetryOwner:
      drop_retry_owner(*slot().retry_attempt());
      return;
    case Action::AbandonPreflight:
      drop_pending_start();
      return;
    case Action::CancelTake:
      cancel(false);
      return;
    case Action::DismissCard:
      reset_transient();
      return;
    case Action::CopyAndDismiss:
      app_.insertion->copy_to_clipboard(*s_.copy_text);
      reset_transient();
      return;
    case Action::OpenMain:
      open_main_window();
      return;
    case Action::RetryEntry:
      reset_transient();
      if (auto toast = std::exchange(s_.toast_window, std::nullopt)) surface_->close_panel(*toast);
      retry_entry(command.history_id);
      return;
    case Action::OpenHistory:
      reset_transient();
      open_main_window();
      if (auto main = windows_.main_view.lock()) main->show_history();
      return;
    case Action::OpenSettings:
      open_settings_window();
      return;
    case Action::OpenOnboarding:
      open_onboarding_window();
      return;
    case Action::OpenLogin:
      open_login_window();
      return;
    case Action::CheckUpdates:
      updater_->request_check();
      open_settings_window();
      if (auto settings = windows_.settings_view.lock()) settings->show_about_tab();
      return;
    case Action::DeferUpdate:
      defer_update();
      return;
    case Action::RestartUpdate:
      updater_->request_restart();
      return;
    case Action::ShowTapCard:
      show_feedback(feedback::FeedbackKind::Tap);
      return;
    case Action::TrackKey:
      key_typed(command.ordinary_key);
      return;
  }
}

// The take's start never happens: the start checks the preflight again.
void HudView::drop_pending_start() {
  abandon_preflight(*s_.preflight);
  s_.original_text.reset();
  s_.target_lang.reset();
  live_intent_.reset();
  s_.refresh_retried = false;
}

void HudView::defer_update() {
  base::WallTime now = app_.main.wall_now();
  base::WallTime deadline = now;
  auto delta = std::chrono::duration_cast<base::WallTime::duration>(kDeferPrompt);
  if (now <= base::WallTime::max() - delta) deadline = now + delta;
  updater_->defer_prompt();
  wait_for_deferred_update(deadline);
}

void HudView::drop_retry_owner(std::uint64_t attempt) {
  retries_.set_latest(recovery::TakeSlot::empty());
  if (s_.retry_insert == attempt) s_.retry_insert.reset();
  s_.busy = BusyState::Idle;
  set_capsule_visible();
}

void HudView::rearm_hotkeys() {
  if (!hotkeys_) return;
  HotkeyState keys = hotkey_rule({s_.card_window.has_value(), s_.busy,
                                  slot().retry_attempt().has_value(), s_.preflight.has_value()});
  hotkeys_->set_cancel_enabled(keys.cancel);
  hotkeys_->set_copy_enabled(keys.copy);
}

void HudView::reset_transient() {
  if (auto card = std::exchange(s_.card_window, std::nullopt)) surface_->close_panel(*card);
  s_.copy_text.reset();
  rearm_hotkeys();
  show_update_ready();
}

bool HudView::abandon_preflight(std::uint64_t id) {
  if (s_.preflight != id) return false;
  s_.preflight.reset();
  s_.take_revision.reset();
  if (slot().holds_live(id)) retries_.set_latest(recovery::TakeSlot::empty());
  rearm_hotkeys();
  show_update_ready();
  return true;
}

void HudView::set_busy(BusyState busy) {
  s_.busy = busy;
  rearm_hotkeys();
  show_update_ready();
}

void HudView::hide_hint() {
  s_.hint_text.reset();
  ++s_.hint_generation;
  if (auto hint = std::exchange(s_.hint_window, std::nullopt)) surface_->close_panel(*hint);
}

void HudView::show_capsule_window() {
  app_.main.defer([surface = std::weak_ptr<HudSurface>(surface_)] {
    if (auto s = surface.lock()) s->show_bottom_center(kCapsuleMargin);
  });
}

void HudView::on_capsule_hidden() {
  s_.capsule_phase = PhaseHidden{};
  surface_->reset_hover();
  s_.capsule_interactive = false;
  surface_->set_ignores_mouse(true);
  app_.main.defer([w = weak()] {
    auto self = w.lock();
    if (!self || !std::holds_alternative<PhaseHidden>(self->s_.capsule_phase)) return;
    self->surface_->order_out();
    self->surface_->set_alpha(1.0f);
  });
}

// ---------------------------------------------------------------------------------------------
// Take start

void HudView::start_dictation() {
  if (s_.busy != BusyState::Idle || s_.preflight || slot().live_take()) return;
  if (!ensure_microphone_permission(AppCommand::ToggleDictation)) return;

  s_.level_smoothed = 0;
  s_.ax_trusted = app_.system->accessibility_trusted();
  s_.focus = app_.focus->focus_snapshot();
  capture_context();
  s_.practice = find_anchored_window() != nullptr && onboarding_is_key();
  reset_transient();

  if (!auth_.borrow()->signed_in()) {
    TQ_INFO(kTarget, "not signed in; opening login before dictation");
    open_login_window();
    return;
  }
  s_.original_text.reset();
  s_.target_lang.reset();

  std::optional<std::uint64_t> id = begin_take();
  if (!id) return;
  std::optional<std::string> token = auth_.borrow()->valid_access();
  if (token) {
    start_session(*id, std::move(*token));
  } else {
    spawn_dictation_refresh(*id);
  }
}

bool HudView::ensure_microphone_permission(AppCommand command) {
  switch (app_.system->microphone_status()) {
    case MicrophoneStatus::Authorized:
      return true;
    case MicrophoneStatus::NotDetermined:
      TQ_INFO(kTarget, "microphone permission undetermined; requesting before recording");
      app_.system->request_microphone_permission(command,
                                                 command_sender_.value_or(CommandSender{}));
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
      app_.context->capture_first(dictionary_->terms(), app_.main.wall_now());
  app_.context->log_capture("first", capture.context);
  capture_ = std::move(capture);
}

std::optional<std::uint64_t> HudView::begin_take() {
  if (s_.busy != BusyState::Idle || s_.preflight || slot().live_take()) return std::nullopt;

  ++s_.edit_generation;
  edit_tracker_.reset();
  tap_->set_watch_typing(false);

  bool displaced_retry = slot().retry_attempt().has_value();
  std::uint64_t id = ++s_.take_counter;
  retries_.set_latest(recovery::TakeSlot::live(id));
  s_.preflight = id;

  s_.update_prompt.reset();
  if (auto prompt = std::exchange(s_.update_prompt_window, std::nullopt)) {
    surface_->close_panel(*prompt);
  }
  s_.take_revision = auth_.borrow()->account_revision();
  s_.retry_insert.reset();
  s_.audio_ms = 0;
  s_.capture_started.reset();
  live_intent_.reset();
  s_.refresh_retried = false;

  if (displaced_retry) set_capsule_visible();
  rearm_hotkeys();
  return id;
}

void HudView::start_session(std::uint64_t id, std::string token) {
  if (s_.preflight != id || s_.busy != BusyState::Idle || session_ || !slot().holds_live(id)) {
    return;
  }
  if (auto terms = std::exchange(s_.terms_toast, std::nullopt)) surface_->close_panel(*terms);
  if (auto toast = std::exchange(s_.toast_window, std::nullopt)) surface_->close_panel(*toast);

  config::Config settings = *config_.borrow();
  const bool correction = s_.original_text.has_value();
  const bool translation = s_.target_lang.has_value();
  const bool without_recording = correction && settings.cleanup_style == "asr";

  auto [chunk_tx, chunk_rx] = base::make_channel<net::AudioChunk>();
  std::unique_ptr<Recording> recorder;
  if (without_recording) {
    chunk_tx = base::Sender<net::AudioChunk>{};
  } else {
    auto started = app_.sessions->start_recorder(std::move(chunk_tx), level_sender_, id);
    if (!started) {
      TQ_ERROR(kTarget, "start recording failed: " + started.error());
      abandon_preflight(id);
      s_.busy = BusyState::Idle;
      rearm_hotkeys();
      show_update_ready();
      show_feedback(feedback::FeedbackKind::MicStart, std::nullopt, started.error());
      return;
    }
    recorder = std::move(started.value());
  }

  std::string url = config::Config::effective_server_url();
  net::StartMsg msg = correction    ? net::StartMsg::correction(token, "auto", *s_.original_text)
                      : translation ? net::StartMsg::translation(token, "auto", *s_.target_lang)
                                    : net::StartMsg(token, "auto");
  token.clear();
  if (settings.context_enabled && !correction) {
    msg.recent_context = history_.borrow_mut()->recent_context(settings.context_window_secs);
  }
  s_.cleanup_style.reset();
  if (!correction && !translation) {
    msg.cleanup = settings.cleanup_style;
    s_.cleanup_style = settings.cleanup_style;
  }
  msg.terms = capture_ ? capture_->glossary_order : app_.context->rank_terms(dictionary_->terms());
  if (capture_) {
    msg.context = capture_->context;
    app_.context->log_recognizer_inputs("start", capture_->context, msg.terms, msg.recent_context);
  }

  drop_recorded_audio();
  pcm_ = std::make_shared<net::RecordingSink>();
  s_.partial_text.reset();
  auto [events_tx, events_rx] = base::make_channel<net::SessionEvent>();
  if (!s_.take_revision) base::fatal("live intent carries account revision");
  live_intent_ = LiveIntent{msg, *s_.take_revision};
  s_.refresh_retried = false;

  net::Session session = app_.sessions->connect(url, std::move(msg), net::AudioPrefix{},
                                                std::move(chunk_rx), std::move(events_tx), pcm_);
  s_.preflight.reset();
  recorder_ = std::move(recorder);
  session_ = std::move(session);

  std::optional<FirstPhaseCapture> capture = std::exchange(capture_, std::nullopt);
  if (!without_recording && capture) spawn_context_follow_up(std::move(*capture), id);
  pump_session_events(std::move(events_rx), id, *s_.take_revision);

  if (without_recording) {
    session_->send(net::SessionCommand::stop());
    s_.audio_ms = 0;
    auto samples = history_.borrow_mut()->recent_transcribe_samples(kPredictionSamples, "llm");
    s_.predicted_ms = history::predict_transcribe_ms(samples, 0, "llm");
    reveal_capsule();
    s_.processing_started = app_.main.now();
    set_busy(BusyState::Processing);
    freeze_voice_trace();
    s_.capture_phase = CapturePhase::Processing;
    s_.phase_started = app_.main.now();
    s_.progress_frozen_at.reset();
    if (s_.finish_when_processing) tick_progress();
    surface_->request_redraw();
    spawn_watchdog(s_.take_revision, id);
    return;
  }

  if (settings.play_sounds) app_.system->play_start_cue();
  std::optional<std::string> hint;
  if (correction) {
    hint = i18n::text("hud.correcting");
  } else if (translation) {
    std::string label = config::translation_lang_label(*s_.target_lang);
    hint = i18n::text("hud.speaking", {{"lang", label}});
  } else if (settings.recording_hint_count < kHintedDictations) {
    {
      auto c = config_.borrow_mut();
      ++c->recording_hint_count;
      c->save();
    }
    hint =
        i18n::text(settings.hold_to_talk ? "hud.release_to_finish" : "hud.press_again_to_finish");
  }
  reveal_capsule();
  if (hint) {
    s_.hint_text = *hint;
    show_hint(*hint);
  }
  s_.capture_started = app_.main.now();
  set_busy(BusyState::Recording);
  receipt_loop(id);
  if (settings.mute_while_recording) spawn_output_mute(id);
}

void HudView::spawn_context_follow_up(FirstPhaseCapture capture, std::uint64_t id) {
  base::Executor& main = app_.main;
  app_.background.run([&main, context = app_.context, capture = std::move(capture),
                       terms = dictionary_->terms(), now = main.wall_now(), w = weak(), id] {
    context_capture::DictationContext second = context->capture_follow_up(capture, terms, now);
    main.post([w, id, second = std::move(second)]() mutable {
      if (auto self = w.lock()) self->send_context_follow_up(id, std::move(second));
    });
  });
}

void HudView::send_context_follow_up(std::uint64_t id, context_capture::DictationContext context) {
  if (!slot().holds_live(id) || s_.busy != BusyState::Recording) {
    TQ_INFO(kTarget, "dictation context follow-up dropped: recording already ended");
    return;
  }
  app_.context->log_capture("follow_up", context);
  if (session_) session_->send_context_update(std::move(context));
}

void HudView::spawn_output_mute(std::uint64_t id) {
  app_.main.post_after(kOutputMuteDelay, [w = weak(), id] {
    auto self = w.lock();
    if (!self) return;
    // Only while this take still records: a stop during the tail has already unmuted, and
    // nothing after it would unmute again.
    const HudState& s = self->s_;
    bool capturing =
        s.capture_phase == CapturePhase::Armed || s.capture_phase == CapturePhase::Capturing;
    if (self->slot().holds_live(id) && s.busy == BusyState::Recording && capturing) {
      self->app_.system->set_system_output_muted(true);
      self->output_muted_ = true;
    }
  });
}

void HudView::on_capture_tick(const audio::LevelSample& sample) {
  const std::uint64_t id = sample.take_id;
  if (id != s_.take_counter) return;
  if (slot().holds_live(id) && !account_matches(s_.take_revision)) {
    abort_take(id);
    return;
  }
  if (s_.busy != BusyState::Recording) return;
  if (s_.capture_phase == CapturePhase::Armed) {
    s_.capture_phase = CapturePhase::Capturing;
    s_.phase_started = app_.main.now();
  }
  s_.capture_clock.observe(sample.time, hud_elapsed());
  s_.voice_history.observe(sample.time, sample.rms_level, sample.peak_level);
  s_.level_smoothed = smooth_level(s_.level_smoothed, sample.rms_level);
  if (s_.level_smoothed > kVoiceGate) s_.voiced_ms += kVoicedMsPerSample;
}

void HudView::spawn_dictation_refresh(std::uint64_t id) {
  spawn_start_refresh(id, TakeKind::Dictation);
}

void HudView::spawn_start_refresh(std::uint64_t id, TakeKind kind) {
  const auth::TokenTicket ticket = auth::TokenTicket::capture(*auth_.borrow());
  refresh_token([id, kind, ticket](HudView& self, const auth::RefreshOutcome& outcome) {
    switch (kind) {
      case TakeKind::Dictation:
        self.on_dictation_token(outcome, id, ticket);
        return;
      case TakeKind::Correction:
        self.on_correction_token(outcome, id, ticket);
        return;
      case TakeKind::Translate:
        self.on_translation_token(outcome, id, ticket);
        return;
    }
  });
}

// The blocking refresh runs off the main thread; `done` gets its outcome on the main thread,
// while the controller lives.
void HudView::refresh_token(std::function<void(HudView&, const auth::RefreshOutcome&)> done) {
  base::Executor& main = app_.main;
  app_.background.run([&main, account = app_.account, api = config::Config::effective_api_url(),
                       w = weak(), done = std::move(done)]() mutable {
    auth::RefreshOutcome outcome = account->refresh(api);
    main.post([w, outcome = std::move(outcome), done = std::move(done)] {
      if (auto self = w.lock()) done(*self, outcome);
    });
  });
}

void HudView::on_dictation_token(const auth::RefreshOutcome& outcome, std::uint64_t id,
                                 const auth::TokenTicket& ticket) {
  on_start_token(outcome, id, ticket, nullptr);
}

void HudView::on_correction_token(const auth::RefreshOutcome& outcome, std::uint64_t id,
                                  const auth::TokenTicket& ticket) {
  on_start_token(outcome, id, ticket, &HudState::original_text);
}

void HudView::on_translation_token(const auth::RefreshOutcome& outcome, std::uint64_t id,
                                   const auth::TokenTicket& ticket) {
  on_start_token(outcome, id, ticket, &HudState::target_lang);
}

void HudView::on_start_token(const auth::RefreshOutcome& outcome, std::uint64_t id,
                             const auth::TokenTicket& ticket,
                             std::optional<std::string> HudState::*mode) {
  // Tokens for a take no longer waiting for its start are dropped unstored.
  if (std::holds_alternative<auth::FreshToken>(outcome) &&
      (s_.preflight != id || s_.busy != BusyState::Idle || session_ || !slot().holds_live(id))) {
    return;
  }
  const auth::TokenStep step =
      auth::adopt_refresh(*auth_.borrow_mut(), ticket, outcome, auth::WhenSuperseded::UseCurrent);
  if (step.kind == auth::TokenStep::Kind::Ready) {
    start_session(id, *step.token);
    return;
  }
  if (!abandon_preflight(id)) return;
  if (mode) (s_.*mode).reset();
  if (step.kind == auth::TokenStep::Kind::SignInNeeded) {
    app_.account->apply_sign_out();
    open_login_window();
  } else if (step.kind == auth::TokenStep::Kind::Failed) {
    TQ_ERROR(kTarget, "token refresh failed: " + step.message);
    teardown_recording();
    show_feedback(feedback::FeedbackKind::AuthNetwork, std::nullopt, step.message);
  }
}

// ---------------------------------------------------------------------------------------------
// Stop, progress and watchdog

void HudView::stop_take() {
  const std::uint64_t id = s_.take_counter;
  if (slot().holds_live(id) && !account_matches(s_.take_revision)) {
    abort_take(id);
    return;
  }
  if (s_.capture_phase == CapturePhase::Stopping) return;
  if (s_.voiced_ms < kMinimumVoiceMs && !s_.original_text) {
    cancel(true);
    return;
  }
  if (s_.capture_started) {
    s_.audio_ms = ms_since(*s_.capture_started) + whole_ms(kTail);
    s_.capture_started.reset();
  }
  const std::string style = s_.cleanup_style == "asr" ? "asr" : "llm";
  {
    auto samples = history_.borrow_mut()->recent_transcribe_samples(kPredictionSamples, style);
    s_.predicted_ms =
        history::predict_transcribe_ms(samples, static_cast<std::int64_t>(s_.audio_ms), style);
  }
  bool mute = false;
  bool sounds = false;
  {
    auto c = config_.borrow();
    mute = c->mute_while_recording;
    sounds = c->play_sounds;
  }
  if (mute) app_.system->set_system_output_muted(false);
  output_muted_ = false;
  if (sounds) app_.system->play_stop_cue();
  hide_hint();
  s_.capture_phase = CapturePhase::Stopping;
  s_.phase_started = app_.main.now();

  spawn_watchdog(s_.take_revision, id);
  app_.main.post_after(kTail, [w = weak(), id, revision = s_.take_revision] {
    if (auto self = w.lock()) self->end_capture(id, revision);
  });
}

void HudView::end_capture(std::uint64_t id, std::optional<std::uint64_t> revision) {
  if (!slot().holds_live(id)) {
    // A final text during the tail has already emptied the slot and asked for the progress to
    // complete; only the display part of the stop is left. A cancel, an abort or a teardown
    // hid the capsule, which leaves the Stopping phase, so none of them gets here.
    if (s_.take_counter == id && s_.capture_phase == CapturePhase::Stopping &&
        s_.finish_when_processing) {
      if (s_.busy == BusyState::Recording) set_busy(BusyState::Processing);
      enter_processing();
      surface_->request_redraw();
    }
    return;
  }
  if (!s_.take_revision || s_.take_revision != revision || !account_matches(revision)) {
    abort_take(id);
    return;
  }
  if (s_.capture_phase != CapturePhase::Stopping) return;
  recorder_.reset();
  if (session_) session_->send(net::SessionCommand::stop());
  s_.processing_started = app_.main.now();
  set_busy(BusyState::Processing);
  enter_processing();
  surface_->request_redraw();
}

void HudView::enter_processing() {
  freeze_voice_trace();
  s_.capture_phase = CapturePhase::Processing;
  s_.phase_started = app_.main.now();
  s_.progress_frozen_at.reset();
  if (s_.finish_when_processing) tick_progress();
}

void HudView::freeze_voice_trace() { s_.voice_history.freeze(s_.capture_clock.now(hud_elapsed())); }

void HudView::complete_progress() {
  if (s_.capture_phase == CapturePhase::Stopping) {
    s_.finish_when_processing = true;
  } else if (s_.capture_phase == CapturePhase::Processing) {
    tick_progress();
  } else {
    set_capsule_visible();
  }
}

void HudView::tick_progress() {
  if (s_.progress_frozen_at) return;
  s_.progress_frozen = progress_at(app_.main.now() - s_.phase_started, s_.predicted_ms);
  s_.progress_frozen_at = app_.main.now();
  surface_->request_redraw();
  base::Executor& main = app_.main;
  main.post_after(kCompletion, [&main, w = weak(), generation = s_.anim_generation] {
    auto self = w.lock();
    if (!self || !self->enter_done(generation)) return;
    main.post_after(kCompletionLeave, [w, generation] {
      if (auto again = w.lock()) again->leave_after_done(generation);
    });
  });
}

bool HudView::enter_done(std::uint64_t generation) {
  if (s_.anim_generation != generation || s_.capture_phase != CapturePhase::Processing) {
    return false;
  }
  s_.capture_phase = CapturePhase::Done;
  s_.phase_started = app_.main.now();
  surface_->request_redraw();
  return true;
}

void HudView::leave_after_done(std::uint64_t generation) {
  if (s_.anim_generation == generation && s_.capture_phase == CapturePhase::Done) {
    set_capsule_visible();
  }
}

void HudView::spawn_watchdog(std::optional<std::uint64_t> revision, std::uint64_t id) {
  app_.main.post_after(kWatchdog, [w = weak(), revision, id] {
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
  auto [written, entry] = record_history(take_kind(), history::EntryStatus::Error, "", "");
  teardown_recording();
  show_feedback(feedback::FeedbackKind::Timeout, written ? entry : std::nullopt);
}

void HudView::teardown_recording() {
  if (config_.borrow()->mute_while_recording) app_.system->set_system_output_muted(false);
  output_muted_ = false;
  recorder_.reset();
  session_.reset();
  drop_recorded_audio();
  live_intent_.reset();
  s_.refresh_retried = false;
  s_.original_text.reset();
  s_.target_lang.reset();
  s_.preflight.reset();
  s_.take_revision.reset();
  if (slot().holds_live(s_.take_counter)) retries_.set_latest(recovery::TakeSlot::empty());
  set_capsule_visible();
}

// ---------------------------------------------------------------------------------------------
// Cancel and account changes

void HudView::cancel(bool too_short) {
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
  if (config_.borrow()->mute_while_recording) app_.system->set_system_output_muted(false);
  output_muted_ = false;
  capsule::VoiceSnapshot snapshot = s_.voice_history.snapshot(s_.capture_clock.now(hud_elapsed()));

  recorder_.reset();
  if (session_) {
    session_->send(net::SessionCommand::cancel());
    session_.reset();
  }
  live_intent_.reset();
  s_.refresh_retried = false;

  bool saved = false;
  std::int64_t entry = 0;
  if (!too_short && s_.voiced_ms >= kMinimumVoiceMs) {
    // No tail is added on a cancel; a cancel while processing keeps the length fixed at the stop.
    if (s_.capture_started) s_.audio_ms = ms_since(*s_.capture_started);
    auto [written, row] = record_history(take_kind(), history::EntryStatus::Cancelled, "", "");
    saved = written && row.has_value();
    if (saved) entry = *row;
  }
  drop_recorded_audio();
  s_.capture_started.reset();
  s_.processing_started.reset();
  s_.original_text.reset();
  s_.target_lang.reset();
  s_.take_revision.reset();
  if (slot().holds_live(id)) retries_.set_latest(recovery::TakeSlot::empty());

  if (!saved) {
    set_capsule_visible();
    return;
  }

  hide_hint();
  s_.update_prompt.reset();
  if (auto prompt = std::exchange(s_.update_prompt_window, std::nullopt)) {
    surface_->close_panel(*prompt);
  }
  freeze_voice_trace();
  s_.busy = BusyState::Idle;
  s_.exit_style = ExitStyle::Blank;
  s_.capture_phase = CapturePhase::None;
  s_.progress_frozen_at.reset();
  ++s_.anim_generation;
  const std::uint64_t n = ++s_.phase_keys;
  s_.capsule_phase = PhaseCancelled{
      n, std::move(snapshot), app_.main.now(), std::nullopt, i18n::text("toast.cancelled"), entry};
  surface_->reset_hover();
  surface_->set_alpha(1.0f);
  rearm_hotkeys();
  if (s_.capsule_interactive != false) {
    s_.capsule_interactive = false;
    surface_->set_ignores_mouse(true);
  }
  show_capsule_window();
  surface_->request_redraw();
  app_.main.post_after(kCancelledRelease, [w = weak(), n] {
    if (auto self = w.lock()) self->on_cancelled_face_released(n);
  });
}

void HudView::on_cancelled_face_released(std::uint64_t n) {
  auto* face = std::get_if<PhaseCancelled>(&s_.capsule_phase);
  if (s_.phase_keys != n || !face || face->n != n) return;
  face->trace.reset();
  face->released_at = app_.main.now();
  s_.capsule_interactive = true;
  surface_->set_ignores_mouse(false);
  surface_->request_redraw();
  app_.main.post_after(kCancelledLeave, [w = weak(), n] {
    if (auto self = w.lock()) self->on_cancelled_face_expired(n);
  });
}

void HudView::on_cancelled_face_expired(std::uint64_t n) {
  const auto* face = std::get_if<PhaseCancelled>(&s_.capsule_phase);
  if (s_.phase_keys != n || !face || face->n != n) return;
  set_capsule_visible();
}

bool HudView::account_matches(std::optional<std::uint64_t> carried) const {
  return carried && *carried == auth_.borrow()->account_revision();
}

void HudView::abort_take(std::uint64_t id) {
  if (!slot().holds_live(id)) return;
  if (config_.borrow()->mute_while_recording) app_.system->set_system_output_muted(false);
  output_muted_ = false;
  recorder_.reset();
  if (session_) {
    session_->send(net::SessionCommand::cancel());
    session_.reset();
  }
  drop_recorded_audio();
  live_intent_.reset();
  s_.refresh_retried = false;
  s_.capture_started.reset();
  s_.processing_started.reset();
  s_.original_text.reset();
  s_.target_lang.reset();
  s_.preflight.reset();
  s_.take_revision.reset();
  retries_.set_latest(recovery::TakeSlot::empty());
  s_.busy = BusyState::Idle;
  set_capsule_visible();
}

// ---------------------------------------------------------------------------------------------
// History

HudView::TakeKind HudView::take_kind() const {
  if (s_.original_text) return TakeKind::Correction;
  if (s_.target_lang) return TakeKind::Translate;
  return TakeKind::Dictation;
}

std::pair<bool, std::optional<std::int64_t>> HudView::record_history(TakeKind kind,
                                                                     history::EntryStatus status,
                                                                     const std::string& text,
                                                                     const std::string& lang) {
  std::shared_ptr<net::RecordingSink> buffer = std::exchange(pcm_, nullptr);
  std::vector<std::uint8_t> audio = buffer ? buffer->snapshot() : std::vector<std::uint8_t>{};
  if (std::optional<std::vector<std::uint8_t>> prefix = std::exchange(reconnect_prefix_, {})) {
    // The new connection's buffer begins with the prefix it sent again (or part of it, when it
    // ended sooner); only what came after the prefix is new.
    const std::size_t resent = std::min(prefix->size(), audio.size());
    std::vector<std::uint8_t> joined = std::move(*prefix);
    if (std::shared_ptr<net::RecordingSink> first = std::exchange(prefix_sink_, nullptr)) {
      std::vector<std::uint8_t> late = first->snapshot();
      joined.insert(joined.end(), late.begin(), late.end());
    }
    joined.insert(joined.end(), audio.begin() + static_cast<std::ptrdiff_t>(resent), audio.end());
    audio = std::move(joined);
  }
  const bool failed =
      status == history::EntryStatus::Error || status == history::EntryStatus::Cancelled;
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
  row.source_app = app_.system->app_name_for_pid(s_.focus.pid);
  row.audio_ms =
      static_cast<std::int64_t>(s_.capture_started ? ms_since(*s_.capture_started) : s_.audio_ms);
  row.char_count = text_measure::scalar_count(text);
  std::optional<base::TimePoint> processing = std::exchange(s_.processing_started, std::nullopt);
  if (status != history::EntryStatus::Error && processing) {
    row.transcribe_ms = static_cast<std::int64_t>(ms_since(*processing));
  }
  if (kind == TakeKind::Dictation && s_.cleanup_style) {
    row.cleanup = *s_.cleanup_style == "asr" ? "asr" : "llm";
  }
  std::optional<std::uint32_t> retention = config_.borrow()->history_retention_days;

  auto store = history_.borrow_mut();
  std::optional<std::int64_t> id = store->insert(row);
  if (!id) return {false, std::nullopt};
  if (!audio.empty()) {
    if (auto path = audio_store::write_wav(*id, audio)) store->set_audio_path(*id, *path);
  }
  store->prune(retention);
  return {true, id};
}

// ---------------------------------------------------------------------------------------------
// Capsule visibility

void HudView::reveal_capsule() {
  s_.update_prompt.reset();
  if (auto prompt = std::exchange(s_.update_prompt_window, std::nullopt)) {
    surface_->close_panel(*prompt);
  }
  s_.pending_card.reset();

  const base::TimePoint now = app_.main.now();
  s_.level_smoothed = 0;
  s_.voice_history = capsule::VoiceQuorlHistory{};
  s_.capture_clock = capsule::CaptureClock{};
  s_.voiced_ms = 0;
  s_.finish_when_processing = false;
  s_.hud_clock = now;
  s_.exit_style = ExitStyle::Blank;
  s_.capture_phase = CapturePhase::Armed;
  s_.phase_started = now;
  ++s_.anim_generation;
  const std::uint64_t keys = ++s_.phase_keys;

  const recovery::TakeSlot& owner = slot();
  if (owner.is_empty()) {
    TQ_WARN(kTarget, "capsule reveal requested without a foreground owner");
    return;
  }
  PhaseKey key = owner.live_take() ? PhaseKey{kKeyLive, *owner.live_take()}
                                   : PhaseKey{kKeyRetry, *owner.retry_attempt()};
  s_.capsule_phase = PhaseRecording{key.kind, key.number};
  surface_->reset_hover();
  if (capsule_native_window_) surface_->set_alpha(0.0f);
  if (s_.capsule_interactive != true) {
    s_.capsule_interactive = true;
    if (capsule_native_window_) surface_->set_ignores_mouse(false);
  }
  show_capsule_window();
  surface_->request_redraw();
  app_.main.post_after(kFadeStep, [w = weak(), key, keys] {
    if (auto self = w.lock()) self->fade_in_step(key, keys, 1);
  });
}

bool HudView::phase_still(PhaseKey key, std::uint64_t keys) const {
  return s_.phase_keys == keys && key_of(s_.capsule_phase) == key;
}

void HudView::fade_in_step(PhaseKey key, std::uint64_t keys, int step) {
  if (!phase_still(key, keys)) return;
  if (capsule_native_window_) {
    surface_->set_alpha(std::min(1.0f, kFadeStep.count() * static_cast<float>(step) / kFadeInMs));
  }
  if (step >= kFadeInSteps) return;
  app_.main.post_after(kFadeStep, [w = weak(), key, keys, step] {
    if (auto self = w.lock()) self->fade_in_step(key, keys, step + 1);
  });
}

void HudView::set_capsule_visible() {
  hide_hint();
  freeze_voice_trace();
  s_.exit_style =
      exit_style_for(s_.capture_phase, s_.progress_frozen_at.has_value(), s_.exit_style);
  if (s_.busy != BusyState::Inserting) s_.busy = BusyState::Idle;
  rearm_hotkeys();
  const bool was_none = s_.capture_phase == CapturePhase::None;
  if (!was_none) {
    s_.capture_phase = CapturePhase::Leaving;
    s_.phase_started = app_.main.now();
  }
  const std::uint64_t keys = ++s_.phase_keys;
  std::optional<PhaseKey> key = key_of(s_.capsule_phase);
  if (!key) {
    s_.exit_style = ExitStyle::Blank;
    s_.capture_phase = CapturePhase::None;
    show_update_ready();
    return;
  }
  if (!was_none) surface_->request_redraw();
  if (s_.capsule_interactive != false) {
    s_.capsule_interactive = false;
    surface_->set_ignores_mouse(true);
  }
  float start_alpha = capsule_native_window_ ? surface_->alpha() : 1.0f;
  app_.main.post_after(kFadeStep, [w = weak(), key = *key, keys, start_alpha] {
    if (auto self = w.lock()) self->fade_out_step(key, keys, start_alpha, 1);
  });
}

void HudView::fade_out_step(PhaseKey key, std::uint64_t keys, float start_alpha, int step) {
  if (!phase_still(key, keys)) return;
  if (capsule_native_window_) {
    float done = std::min(1.0f, kFadeStep.count() * static_cast<float>(step) / kFadeOutMs);
    surface_->set_alpha(start_alpha * (1.0f - done));
  }
  if (step >= kFadeOutSteps) {
    app_.main.post([w = weak(), key, keys] {
      if (auto self = w.lock()) self->finish_fade_out(key, keys);
    });
    return;
  }
  app_.main.post_after(kFadeStep, [w = weak(), key, keys, start_alpha, step] {
    if (auto self = w.lock()) self->fade_out_step(key, keys, start_alpha, step + 1);
  });
}

void HudView::finish_fade_out(PhaseKey key, std::uint64_t keys) {
  if (!phase_still(key, keys)) return;
  on_capsule_hidden();
  s_.exit_style = ExitStyle::Blank;
  s_.capture_phase = CapturePhase::None;
  s_.level_smoothed = 0;
  s_.voice_history = capsule::VoiceQuorlHistory{};
  s_.capture_clock = capsule::CaptureClock{};
  show_update_ready();
  surface_->request_redraw();
}

void HudView::on_capsule_event(const CapsuleEvent& event) {
  if (key_of(s_.capsule_phase) != event.key) return;
  const PhaseKey key = event.key;
  switch (event.kind) {
    case CapsuleEvent::Kind::Confirm: {
      // As a second trigger press would: only while this take records and is not yet stopping.
      // A click painted during the tail but delivered after processing began would otherwise
      // stop the take a second time.
      bool capturing =
          s_.capture_phase == CapturePhase::Armed || s_.capture_phase == CapturePhase::Capturing;
      if (key.kind == kKeyLive && slot().holds_live(key.number) &&
          s_.busy == BusyState::Recording && capturing) {
        stop_take();
      }
      return;
    }
    case CapsuleEvent::Kind::Cancel:
      if (key.kind == kKeyLive && slot().holds_live(key.number)) {
        cancel(false);
      } else if (key.kind == kKeyRetry && slot().holds_retry(key.number) &&
                 s_.busy != BusyState::Inserting) {
        drop_retry_owner(key.number);
      }
      return;
    case CapsuleEvent::Kind::ErrorDetails: {
      if (key.kind != kKeyErrorFace) return;
      std::optional<feedback::CardSpec> card = std::exchange(s_.pending_card, std::nullopt);
      if (!card) return;
      show_card(*card, 2);
      if (s_.busy == BusyState::Idle) set_capsule_visible();
      return;
    }
    case CapsuleEvent::Kind::ErrorRetry:
      if (key.kind != kKeyErrorFace) return;
      s_.pending_card.reset();
      retry_entry(event.entry);
      return;
    case CapsuleEvent::Kind::UndoCancel:
      if (key.kind != kKeyCancelled) return;
      retry_entry(event.entry);
      return;
  }
}

// ---------------------------------------------------------------------------------------------
// Session events

void HudView::pump_session_events(base::Receiver<net::SessionEvent> events, std::uint64_t id,
                                  std::uint64_t revision) {
  const std::uint64_t pump = ++next_pump_;
  auto [it, inserted] = session_pumps_.emplace(pump, std::move(events));
  it->second.subscribe(
      app_.main,
      [w = weak(), id, revision](net::SessionEvent event) {
        if (auto self = w.lock()) self->deliver_result(id, revision, event);
      },
      [w = weak(), pump] {
        // The stream has ended; its receiver goes on a later turn, outside its own callback.
        auto self = w.lock();
        if (!self) return;
        self->app_.main.post([w, pump] {
          if (auto again = w.lock()) again->session_pumps_.erase(pump);
        });
      });
}

void HudView::deliver_result(std::uint64_t id, std::uint64_t revision,
                             const net::SessionEvent& event) {
  if (!slot().holds_live(id)) return;
  if (s_.take_revision != revision || !account_matches(revision)) {
    abort_take(id);
    return;
  }
  const auto* final = std::get_if<net::SessionEvent::Final>(&event.value);
  const auto* error = std::get_if<net::SessionEvent::Error>(&event.value);
  if ((final || error) && !session_) return;

  if (const auto* partial = std::get_if<net::SessionEvent::Partial>(&event.value)) {
    if (!text_measure::is_blank(partial->text)) s_.partial_text = partial->text;
  } else if (final) {
    on_final(id, revision, *final);
  } else if (error) {
    on_server_error(id, revision, *error);
  } else {
    on_closed(std::get<net::SessionEvent::Closed>(event.value));
  }
}

void HudView::unmute_if_muted() {
  if (std::exchange(output_muted_, false)) app_.system->set_system_output_muted(false);
}

void HudView::on_final(std::uint64_t id, std::uint64_t revision,
                       const net::SessionEvent::Final& final) {
  // A final text can end the take before any stop; the output must not stay muted.
  unmute_if_muted();
  recorder_.reset();
  session_.reset();
  live_intent_.reset();
  s_.refresh_retried = false;
  if (slot().holds_live(id) && id == s_.take_counter) {
    retries_.set_latest(recovery::TakeSlot::empty());
  }
  const bool practice = std::exchange(s_.practice, false);

  const TakeKind kind = take_kind();
  const bool correction = kind == TakeKind::Correction;
  const bool blank = text_measure::is_blank(final.cleaned);
  const std::string corrected = s_.original_text.value_or("");
  record_history(kind, blank ? history::EntryStatus::Empty : history::EntryStatus::Ok,
                 final.cleaned, final.lang);
  s_.original_text.reset();
  s_.target_lang.reset();
  s_.take_revision.reset();

  std::shared_ptr<OnboardingPort> onboarding =
      practice && !blank ? find_anchored_window() : nullptr;
  if (onboarding) {
    TQ_INFO(kTarget, "result: diverted to onboarding practice step");
    onboarding->set_practice_text(final.cleaned);
    reset_transient();
    complete_progress();
    return;
  }

  if (!correction && !blank && s_.focus.focus_class != FocusClass::NotEditable) {
    FocusSnapshot fresh = app_.focus->focus_snapshot();
    if (fresh.focus_class == FocusClass::NotEditable) {
      TQ_INFO(kTarget, std::string("result: focus left editable target since recording started (") +
                           std::string(focus_class_name(s_.focus.focus_class)) +
                           " → not editable) → pasteboard");
      s_.focus = std::move(fresh);
    }
  }

  const std::uint8_t last_auto =
      s_.last_result ? (s_.last_result->auto_inserted ? 1 : 0) : std::uint8_t{2};
  const bool has_range = s_.last_result && s_.last_result->range;
  correction::RangeCheck range_check;
  std::optional<RangeVerdict> verdict;
  if (correction && has_range) {
    const RecordedRange& r = *s_.last_result->range;
    verdict = app_.insertion->check_recorded_range(r.pid, r.location, r.length, corrected);
    TQ_INFO(kTarget, "correction: AX range check ready=" + bool_text(verdict->ready) +
                         " reason=" + verdict->reason + " pid=" + optional_text(verdict->pid) +
                         " role=" + verdict->role.value_or("none") +
                         " selected_range=" + range_text(verdict->selected_range) +
                         " cursor_at_end=" + bool_text(verdict->cursor_at_end) +
                         " range_text_matches=" +
                         (verdict->range_text_matches ? bool_text(*verdict->range_text_matches)
                                                      : std::string("none")));
    // The first three reasons stop before the focused element's process was found to match.
    const bool found = verdict->reason != "accessibility-not-trusted" &&
                       verdict->reason != "focus-missing" && verdict->reason != "pid-mismatch";
    range_check.process_matches = found ? 1 : 0;
    range_check.cursor_at_end = verdict->cursor_at_end;
    range_check.range_text_matches = verdict->range_text_matches.value_or(false);
  }
  correction::KeyboardCheck keyboard_check;
  if (correction && s_.focus.focus_class == FocusClass::InsertOnly) {
    keyboard_check.auto_inserted = last_auto == 1 ? 1 : 0;
    keyboard_check.same_process =
        s_.last_result && s_.last_result->target_pid && s_.last_result->target_pid == s_.focus.pid;
    keyboard_check.terminal = correction::is_terminal_bundle(s_.focus.bundle_id);
  }
  const correction::RouteDecision decision = correction::decide_final_route(
      final.cleaned, correction, static_cast<std::uint8_t>(s_.focus.focus_class), last_auto,
      has_range, range_check, keyboard_check);

  const FocusSnapshot& f = s_.focus;
  switch (decision.route) {
    case correction::FinalRoute::Empty:
      TQ_INFO(kTarget, "result: empty → nothing inserted");
      reset_transient();
      complete_progress();
      break;
    case correction::FinalRoute::Insert: {
      std::optional<RecordedRange> expected;
      if (f.focus_class == FocusClass::Editable && f.pid && f.selected_range) {
        expected = RecordedRange{
            f.selected_range->first,
            static_cast<std::int64_t>(base::utf8::utf16_len(base::utf8::to_valid(final.cleaned))),
            *f.pid};
      }
      TQ_INFO(kTarget,
              "result: route=insert target=" + std::string(focus_class_name(f.focus_class)) +
                  " pid=" + optional_text(f.pid) + " role=" + f.role.value_or("none") +
                  " selected_range=" + range_text(f.selected_range) +
                  " recorded_range=" + recorded_text(expected));
      insert_by_paste(final.cleaned, expected, f.pid, revision);
      reset_transient();
      complete_progress();
      break;
    }
    case correction::FinalRoute::NotEditableCopiedCard:
      if (!s_.ax_trusted) {
        TQ_INFO(kTarget, "result: route=copied_card no Accessibility permission target=" +
                             std::string(focus_class_name(f.focus_class)));
      } else {
        TQ_INFO(kTarget, "result: route=copied_card target not editable target=" +
                             std::string(focus_class_name(f.focus_class)) +
                             " pid=" + optional_text(f.pid) + " role=" + f.role.value_or("none"));
      }
      copy_result_to_card(final.cleaned);
      complete_progress();
      break;
    case correction::FinalRoute::ReplaceRange: {
      if (!has_range) {
        TQ_INFO(kTarget,
                "correction: replace route missing previous insertion → copied pasteboard window");
        copy_result_to_card(final.cleaned);
        complete_progress();
        break;
      }
      const RecordedRange old_range = *s_.last_result->range;
      const RecordedRange new_range{
          old_range.location,
          static_cast<std::int64_t>(base::utf8::utf16_len(base::utf8::to_valid(final.cleaned))),
          old_range.pid};
      TQ_INFO(kTarget, "correction: route=replace pid=" + std::to_string(old_range.pid) +
                           " old_range=" + recorded_text(old_range) +
                           " new_range=" + recorded_text(new_range));
      replace_range_by_paste(final.cleaned, old_range, new_range, revision);
      reset_transient();
      complete_progress();
      break;
    }
    case correction::FinalRoute::ReplaceByKeyboardSelect:
    case correction::FinalRoute::ReplaceByKeyboardBackspace: {
      const bool backspace = decision.route == correction::FinalRoute::ReplaceByKeyboardBackspace;
      const auto chars = static_cast<std::uint64_t>(text_measure::scalar_count(corrected));
      TQ_INFO(kTarget, "correction: route=replace_by_keyboard backspace=" + bool_text(backspace) +
                           " chars=" + std::to_string(chars) + " pid=" + optional_text(f.pid) +
                           " bundle_id=" + f.bundle_id.value_or("none"));
      replace_by_keyboard(final.cleaned, chars, backspace, f.pid, revision);
      reset_transient();
      complete_progress();
      break;
    }
    case correction::FinalRoute::CorrectionCopiedCard:
      TQ_INFO(kTarget, "correction: route=copied_card_window target=" +
                           std::string(focus_class_name(f.focus_class)) +
                           " pid=" + optional_text(f.pid) + " role=" + f.role.value_or("none") +
                           " last_auto_inserted=" + std::to_string(last_auto) +
                           " has_range=" + bool_text(has_range) +
                           " check_reason=" + (verdict ? verdict->reason : std::string("none")));
      copy_result_to_card(final.cleaned);
      complete_progress();
      break;
  }
  if (!final.terms.empty()) show_learned_terms(final.terms);
}

void HudView::on_server_error(std::uint64_t id, std::uint64_t revision,
                              const net::SessionEvent::Error& error) {
  TQ_ERROR(kTarget, "server error [" + error.code + "]: " + error.message);
  if (error.code == "unauthorized") {
    if (!s_.refresh_retried) {
      refresh_and_retry(id, revision);
    } else {
      sign_out();
    }
    return;
  }
  // Every other code keeps the take's recording as an "error" row, so that it can be retried;
  // without recorded audio no row is written.
  auto [written, entry] = record_history(take_kind(), history::EntryStatus::Error, "", "");
  teardown_recording();
  std::optional<std::int64_t> saved = written ? entry : std::nullopt;
  if (error.code == "client_timeout") {
    show_feedback(feedback::FeedbackKind::Timeout, saved);
  } else if (error.code == "quota_exceeded") {
    show_feedback(feedback::FeedbackKind::Quota, saved);
  } else {
    show_feedback(feedback::FeedbackKind::Server, saved, error.message);
  }
}

void HudView::on_closed(const net::SessionEvent::Closed& closed) {
  if (s_.busy == BusyState::Idle) {
    teardown_recording();
    return;
  }
  TQ_ERROR(kTarget, "disconnected: " + closed.message);
  auto [written, entry] = record_history(take_kind(), history::EntryStatus::Error, "", "");
  teardown_recording();
  show_feedback(feedback::FeedbackKind::Disconnect, written ? entry : std::nullopt, closed.message);
}

void HudView::insert_by_paste(const std::string& text, std::optional<RecordedRange> expected,
                              std::optional<int> pid, std::uint64_t revision) {
  set_busy(BusyState::Inserting);
  base::Executor& main = app_.main;
  app_.insertion->paste(text, revision,
                        [&main, w = weak(), text, expected, pid, revision](PasteOutcome outcome) {
                          main.post([w, outcome, text, expected, pid, revision] {
                            if (auto self = w.lock())
                              self->on_paste_done(outcome, text, expected, pid, revision);
                          });
                        });
}

void HudView::on_paste_done(PasteOutcome outcome, const std::string& text,
                            std::optional<RecordedRange> recorded, std::optional<int> pid,
                            std::uint64_t revision) {
  end_insertion(outcome, revision, text, "result: paste failed → copied card", [&] {
    TQ_INFO(kTarget,
            "result: paste succeeded auto_inserted=true recorded_range=" + recorded_text(recorded));
    s_.last_result = LastResult{recorded, text, pid, app_.main.now(), true};
    if (recorded) {
      track_edits(text);
    } else {
      TQ_INFO(kTarget, "edit-track: insert-only target → not tracking");
    }
  });
}

// Under the account the insertion started with, success runs `on_ok` and a failure copies the
// text to the card; either way the capsule leaves its inserting state.
void HudView::end_insertion(PasteOutcome outcome, std::uint64_t revision, const std::string& text,
                            std::string_view failure, const std::function<void()>& on_ok) {
  if (auth_.borrow()->account_revision() == revision) {
    switch (outcome) {
      case PasteOutcome::Ok:
        on_ok();
        break;
      case PasteOutcome::Failed:
        TQ_WARN(kTarget, std::string(failure));
        copy_result_to_card(text);
        break;
      case PasteOutcome::Stale:
        break;
    }
  }
  if (s_.busy == BusyState::Inserting) set_busy(BusyState::Idle);
}

void HudView::copy_result_to_card(const std::string& text) {
  TQ_INFO(kTarget, "result: copying text to clipboard and opening the copied card");
  app_.insertion->copy_to_clipboard(text);
  s_.last_result = LastResult{std::nullopt, text, std::nullopt, app_.main.now(), false};
  show_card(feedback::copied_card(text), 2);
}

void HudView::replace_range_by_paste(const std::string& text, RecordedRange old_range,
                                     RecordedRange new_range, std::uint64_t revision) {
  set_busy(BusyState::Inserting);
  base::Executor& main = app_.main;
  app_.insertion->replace_range(
      text, old_range.pid, old_range.location, old_range.length, revision,
      [&main, w = weak(), text, new_range, revision](PasteOutcome outcome) {
        main.post([w, outcome, text, new_range, revision] {
          if (auto self = w.lock()) self->on_range_replace_done(outcome, text, new_range, revision);
        });
      });
}

void HudView::on_range_replace_done(PasteOutcome outcome, const std::string& text,
                                    RecordedRange new_range, std::uint64_t revision) {
  end_insertion(
      outcome, revision, text, "correction: AX range replacement failed → copied pasteboard window",
      [&] {
        TQ_INFO(kTarget,
                "correction: AX range replacement succeeded pid=" + std::to_string(new_range.pid) +
                    " recorded_range=" + recorded_text(new_range));
        s_.last_result = LastResult{new_range, text, new_range.pid, app_.main.now(), true};
      });
}

void HudView::replace_by_keyboard(const std::string& text, std::uint64_t chars, bool backspace,
                                  std::optional<int> pid, std::uint64_t revision) {
  set_busy(BusyState::Inserting);
  base::Executor& main = app_.main;
  app_.insertion->replace_by_keyboard(
      text, chars, backspace, revision,
      [&main, w = weak(), text, chars, backspace, pid, revision](PasteOutcome outcome) {
        main.post([w, outcome, text, chars, backspace, pid, revision] {
          if (auto self = w.lock()) {
            self->on_keyboard_replace_done(outcome, text, chars, backspace, pid, revision);
          }
        });
      });
}

void HudView::on_keyboard_replace_done(PasteOutcome outcome, const std::string& text,
                                       std::uint64_t chars, bool backspace, std::optional<int> pid,
                                       std::uint64_t revision) {
  end_insertion(outcome, revision, text,
                "correction: keyboard replacement failed → copied pasteboard window", [&] {
                  TQ_INFO(kTarget, "correction: keyboard replacement succeeded backspace=" +
                                       bool_text(backspace) + " chars=" + std::to_string(chars));
                  s_.last_result = LastResult{std::nullopt, text, pid, app_.main.now(), true};
                });
}

// ---------------------------------------------------------------------------------------------
// Hints, toasts, cards and the update prompt

void HudView::show_hint(const std::string& text) {
  if (auto old = std::exchange(s_.hint_window, std::nullopt)) surface_->close_panel(*old);
  auto opened = surface_->open_hint(text, config_.borrow()->appearance_mode, hint_size(text));
  if (!opened) return;
  place_anchored_window(opened.value(), Anchor::Capsule, 0);
  s_.hint_window = opened.value();
}

void HudView::receipt_loop(std::uint64_t id) { receipt_at(id, app_.main.now(), 0); }

void HudView::receipt_at(std::uint64_t id, base::TimePoint start, std::uint64_t n) {
  const base::TimePoint due = start + kReceiptEvery * static_cast<std::int64_t>(n + 1);
  const base::Duration wait = due > app_.main.now() ? due - app_.main.now() : base::Duration{};
  app_.main.post_after(wait, [w = weak(), id, start, n] {
    auto self = w.lock();
    if (self && self->show_receipt(id)) self->receipt_at(id, start, n + 1);
  });
}

bool HudView::show_receipt(std::uint64_t id) {
  const bool capturing =
      s_.capture_phase == CapturePhase::Armed || s_.capture_phase == CapturePhase::Capturing;
  if (s_.take_counter != id || s_.busy != BusyState::Recording || !capturing) return false;
  if (config_.borrow()->quorl_receipt_enabled && s_.partial_text) {
    if (std::optional<std::string> tail = receipt::tail(*s_.partial_text)) {
      const std::uint64_t generation = ++s_.hint_generation;
      show_hint(*tail);
      app_.main.post_after(kHintRestore, [w = weak(), generation] {
        if (auto self = w.lock()) self->restore_hint(generation);
      });
    }
  }
  return true;
}

void HudView::restore_hint(std::uint64_t generation) {
  if (s_.hint_generation != generation) return;
  if (s_.hint_text) {
    show_hint(*s_.hint_text);
  } else if (auto hint = std::exchange(s_.hint_window, std::nullopt)) {
    surface_->close_panel(*hint);
  }
}

void HudView::show_toast(const std::string& message, std::optional<ToastAction> action,
                         std::uint64_t lifetime_ms) {
  if (auto old = std::exchange(s_.toast_window, std::nullopt)) surface_->close_panel(*old);
  const PanelSize size = toast_size(message, action.has_value());
  auto opened = surface_->open_toast(message, std::move(action), command_sender_, size);
  if (!opened) return;
  const PanelId toast = opened.value();
  place_anchored_window(toast, s_.card_window ? Anchor::Card : Anchor::Capsule, 0);
  s_.toast_window = toast;
  app_.main.post_after(std::chrono::milliseconds(lifetime_ms), [w = weak(), toast] {
    if (auto self = w.lock()) self->expire_toast(toast);
  });
}

void HudView::expire_toast(PanelId toast) {
  if (s_.toast_window != toast) return;
  s_.toast_window.reset();
  surface_->close_panel(toast);
}

void HudView::place_anchored_window(PanelId panel, Anchor anchor, std::uint8_t placement) {
  if (!surface_->place_anchored(panel, anchor, placement)) {
    TQ_ERROR(kTarget, "anchored window: NSWindow unavailable, stays hidden");
  }
}

void HudView::show_card(const feedback::CardSpec& spec, std::uint8_t mode) {
  close_update_prompt();
  TQ_INFO(kTarget, "card: opening severity=" + std::string(feedback::tone_name(spec.tone)) +
                       " title=" + spec.title +
                       " body_len=" + std::to_string(text_measure::scalar_count(spec.body)));
  reset_transient();
  s_.copy_text = spec.copy_text;
  const PanelSize size{kCardWidth, card::estimate_height(spec)};
  auto opened = surface_->open_card(spec, command_sender_, size);
  if (!opened) {
    TQ_ERROR(kTarget, "card: window open failed: " + opened.error());
    // The copied card's text must not be lost with the window.
    if (s_.copy_text) app_.insertion->copy_to_clipboard(*s_.copy_text);
    return;
  }
  place_anchored_window(opened.value(), Anchor::Capsule, mode);
  s_.card_window = opened.value();
  if (hotkeys_) {
    hotkeys_->set_cancel_enabled(true);
    hotkeys_->set_copy_enabled(true);
  }
}

void HudView::show_feedback(feedback::FeedbackKind kind, std::optional<std::int64_t> entry,
                            std::optional<std::string> detail) {
  using feedback::FeedbackKind;
  const bool take_saved = (kind == FeedbackKind::Timeout || kind == FeedbackKind::Disconnect ||
                           kind == FeedbackKind::Server) &&
                          entry.has_value();
  feedback::CardSpec spec = feedback::card_spec(kind, entry, std::move(detail));
  if (!slot().is_empty()) {
    show_card(spec, 1);
    return;
  }
  std::optional<std::int64_t> retry = feedback::retry_entry_of(spec);
  s_.pending_card = std::move(spec);
  close_update_prompt();
  s_.exit_style = ExitStyle::Blank;
  s_.capture_phase = CapturePhase::None;
  ++s_.anim_generation;
  const std::uint64_t n = ++s_.phase_keys;
  s_.capsule_phase = PhaseErrorFace{feedback::face_label(), retry, n};
  const PhaseKey key{kKeyErrorFace, n};
  if (capsule_native_window_) surface_->set_alpha(0.0f);
  surface_->reset_hover();
  if (s_.capsule_interactive != true) {
    s_.capsule_interactive = true;
    if (capsule_native_window_) surface_->set_ignores_mouse(false);
  }
  show_capsule_window();
  surface_->request_redraw();
  app_.main.post_after(kFadeStep, [w = weak(), key, n] {
    if (auto self = w.lock()) self->error_face_step(key, n, 1);
  });
  if (take_saved) show_toast(i18n::text("toast.take_saved"));
}

void HudView::error_face_step(PhaseKey key, std::uint64_t n, int step) {
  if (!phase_still(key, n)) return;
  if (capsule_native_window_) surface_->set_alpha(ease_in_out_cubic(step / 6.0f));
  if (step < kErrorFadeSteps) {
    app_.main.post_after(kFadeStep, [w = weak(), key, n, step] {
      if (auto self = w.lock()) self->error_face_step(key, n, step + 1);
    });
    return;
  }
  app_.main.post_after(kErrorFaceStay, [w = weak(), key, n] {
    if (auto self = w.lock()) self->error_face_expired(key, n);
  });
}

void HudView::error_face_expired(PhaseKey key, std::uint64_t n) {
  if (!phase_still(key, n)) return;
  if (!std::exchange(s_.pending_card, std::nullopt)) return;
  set_capsule_visible();
  surface_->request_redraw();
}

void HudView::close_update_prompt() {
  s_.update_prompt.reset();
  if (auto prompt = std::exchange(s_.update_prompt_window, std::nullopt)) {
    surface_->close_panel(*prompt);
  }
}

void HudView::show_update_ready() {
  const bool idle = s_.busy == BusyState::Idle && s_.capture_phase == CapturePhase::None &&
                    !s_.preflight && slot().is_empty() && !s_.pending_card && !s_.card_window;
  std::optional<PromptShown> wanted;
  if (idle) wanted = prompt_for(updater_->snapshot(), app_.main.wall_now());
  if (!wanted) {
    close_update_prompt();
    return;
  }
  if (s_.update_prompt_window && s_.update_prompt == wanted) return;
  close_update_prompt();
  const std::string message =
      wanted->error ? i18n::text("hud.update_restart_failed", {{"error", *wanted->error}})
                    : i18n::text("hud.update_ready");
  auto opened = surface_->open_update_prompt(message, command_sender_, update_prompt_size(message));
  if (!opened) return;
  place_anchored_window(opened.value(), Anchor::None, 0);
  s_.update_prompt_window = opened.value();
  s_.update_prompt = std::move(wanted);
}

// ---------------------------------------------------------------------------------------------
// Retry from the history

void HudView::retry_entry(std::int64_t id) {
  if (s_.busy != BusyState::Idle || slot().live_take()) {
    TQ_WARN(kTarget, "retry " + std::to_string(id) + ": ignored while a live session is active");
    return;
  }
  std::optional<history::HistoryEntry> row = history_.borrow_mut()->get(id);
  if (!row) return;
  if (!row->audio_path) {
    show_feedback(feedback::FeedbackKind::NoLocalAudio);
    return;
  }
  const bool correction = row->kind == history::EntryKind::Correction;
  const bool translate = row->kind == history::EntryKind::Translate;
  if ((correction && text_measure::is_blank(row->original_text.value_or(""))) ||
      (translate && text_measure::is_blank(row->target_lang.value_or("")))) {
    show_feedback(feedback::FeedbackKind::RetryContextMissing);
    return;
  }
  if (!auth_.borrow()->signed_in()) {
    open_login_window();
    return;
  }
  std::optional<audio_store::Pcm> pcm = audio_store::read_pcm(*row->audio_path);
  if (!pcm || pcm->empty()) {
    show_feedback(feedback::FeedbackKind::AudioMissing);
    return;
  }
  std::string url = config::Config::effective_server_url();
  const recovery::RetryStart start = retries_.start_retry(id);
  s_.retry_insert.reset();
  rearm_hotkeys();

  const std::string style =
      row->kind == history::EntryKind::Dictation && config_.borrow()->cleanup_style == "asr"
          ? "asr"
          : "llm";
  reveal_for_retry(row->audio_ms, style, capsule::VoiceQuorlHistory::from_retry_pcm_s16le(*pcm));

  auth::TokenTicket ticket = auth::TokenTicket::capture(*auth_.borrow());
  if (ticket.access) {
    start_retry_session(*row, std::move(*pcm), url, std::move(*ticket.access), start.attempt,
                        ticket.account_revision);
  } else {
    spawn_retry_refresh(std::move(*row), std::move(*pcm), std::move(url), start.attempt, ticket);
  }
}

void HudView::reveal_for_retry(std::int64_t audio_ms, const std::string& style,
                               capsule::VoiceQuorlHistory trace) {
  reveal_capsule();
  s_.voice_history = std::move(trace);
  s_.capture_phase = CapturePhase::Processing;
  s_.phase_started = app_.main.now();
  {
    auto samples = history_.borrow_mut()->recent_transcribe_samples(kPredictionSamples, style);
    s_.predicted_ms = history::predict_transcribe_ms(samples, audio_ms, style);
  }
  s_.progress_frozen_at.reset();
  s_.finish_when_processing = false;
  surface_->request_redraw();
}

void HudView::spawn_retry_refresh(history::HistoryEntry row, std::vector<std::uint8_t> pcm,
                                  std::string url, std::uint64_t attempt,
                                  const auth::TokenTicket& ticket) {
  refresh_token([row = std::move(row), pcm = std::move(pcm), url = std::move(url), attempt, ticket](
                    HudView& self, const auth::RefreshOutcome& outcome) {
    self.on_retry_token(outcome, row, pcm, url, attempt, ticket);
  });
}

void HudView::on_retry_token(const auth::RefreshOutcome& outcome, const history::HistoryEntry& row,
                             std::vector<std::uint8_t> pcm, const std::string& url,
                             std::uint64_t attempt, const auth::TokenTicket& ticket) {
  if (std::holds_alternative<auth::FreshToken>(outcome)) {
    const recovery::RetryRights rights = retries_.rights(attempt);
    if (!rights.owns_record && !rights.is_latest) {
      finish_retry(attempt);
      return;
    }
  }
  const auth::TokenStep step =
      auth::adopt_refresh(*auth_.borrow_mut(), ticket, outcome, auth::WhenSuperseded::UseCurrent);
  switch (step.kind) {
    case auth::TokenStep::Kind::Ready:
      start_retry_session(row, std::move(pcm), url, *step.token, attempt, ticket.account_revision);
      return;
    case auth::TokenStep::Kind::AccountChanged:
    case auth::TokenStep::Kind::NoToken:
      retry_account_changed(attempt);
      return;
    case auth::TokenStep::Kind::SignInNeeded:
      if (finish_retry(attempt).is_latest) {
        app_.account->apply_sign_out();
        set_capsule_visible();
        open_login_window();
      }
      return;
    case auth::TokenStep::Kind::Failed:
      TQ_ERROR(kTarget, "retry token refresh failed: " + step.message);
      if (finish_retry(attempt).is_latest) {
        set_capsule_visible();
        show_feedback(feedback::FeedbackKind::RetryFailed, row.id, step.message);
      }
      return;
  }
}

void HudView::retry_account_changed(std::uint64_t attempt) {
  if (s_.retry_insert == attempt) s_.retry_insert.reset();
  if (finish_retry(attempt).is_latest) {
    s_.busy = BusyState::Idle;
    set_capsule_visible();
  }
}

recovery::RetryRights HudView::finish_retry(std::uint64_t attempt) {
  recovery::RetryRights rights = retries_.finish_retry(attempt);
  rearm_hotkeys();
  return rights;
}

void HudView::start_retry_session(const history::HistoryEntry& row, std::vector<std::uint8_t> pcm,
                                  const std::string& url, std::string token, std::uint64_t attempt,
                                  std::uint64_t account_revision) {
  if (auth_.borrow()->account_revision() != account_revision) {
    retry_account_changed(attempt);
    return;
  }
  const recovery::RetryRights rights = retries_.rights(attempt);
  if (!rights.owns_record && !rights.is_latest) {
    finish_retry(attempt);
    return;
  }
  config::Config settings = *config_.borrow();
  net::StartMsg msg = row.kind == history::EntryKind::Correction
                          ? net::StartMsg::correction(token, "auto", row.original_text.value_or(""))
                      : row.kind == history::EntryKind::Translate
                          ? net::StartMsg::translation(token, "auto", row.target_lang.value_or(""))
                          : net::StartMsg(token, "auto");
  token.clear();
  if (settings.context_enabled && row.kind != history::EntryKind::Correction) {
    msg.recent_context = history_.borrow_mut()->recent_context(settings.context_window_secs);
  }
  if (row.kind == history::EntryKind::Dictation) msg.cleanup = settings.cleanup_style;
  msg.terms = app_.context->rank_terms(dictionary_->terms());
  const std::string style = msg.cleanup == "asr" ? "asr" : "llm";

  auto [events_tx, events_rx] = base::make_channel<net::SessionEvent>();
  if (rights.is_latest && key_of(s_.capsule_phase) != PhaseKey{kKeyRetry, attempt}) {
    reveal_for_retry(row.audio_ms, style, capsule::VoiceQuorlHistory::from_retry_pcm_s16le(pcm));
  }
  app_.sessions->replay(url, std::move(msg), std::move(pcm), std::move(events_tx));
  pump_retry_events(std::move(events_rx), row.id, attempt, account_revision);
}

void HudView::pump_retry_events(base::Receiver<net::SessionEvent> events, std::int64_t row,
                                std::uint64_t attempt, std::uint64_t account_revision) {
  const std::uint64_t pump = ++next_pump_;
  auto ended = std::make_shared<bool>(false);
  auto [it, inserted] = session_pumps_.emplace(pump, std::move(events));
  it->second.subscribe(
      app_.main,
      [w = weak(), row, attempt, account_revision, ended](net::SessionEvent event) {
        auto self = w.lock();
        if (!self || *ended) return;
        *ended = self->on_retry_result(row, attempt, account_revision, event);
      },
      [w = weak(), pump, row, attempt, account_revision, ended] {
        auto self = w.lock();
        if (!self) return;
        if (!*ended) {
          *ended = true;
          self->on_retry_result(row, attempt, account_revision,
                                net::SessionEvent{net::SessionEvent::Closed{"connection closed"}});
        }
        self->app_.main.post([w, pump] {
          if (auto again = w.lock()) again->session_pumps_.erase(pump);
        });
      });
}

bool HudView::on_retry_result(std::int64_t row, std::uint64_t attempt,
                              std::uint64_t account_revision, const net::SessionEvent& event) {
  if (auth_.borrow()->account_revision() != account_revision) {
    retry_account_changed(attempt);
    return true;
  }
  const recovery::RetryRights rights = retries_.rights(attempt);
  if (!rights.owns_record && !rights.is_latest) {
    finish_retry(attempt);
    return true;
  }
  if (std::holds_alternative<net::SessionEvent::Partial>(event.value)) return false;

  if (const auto* final = std::get_if<net::SessionEvent::Final>(&event.value)) {
    const bool blank = text_measure::is_blank(final->cleaned);
    if (rights.owns_record) {
      history_.borrow_mut()->update_result(
          row, final->cleaned, final->lang, text_measure::scalar_count(final->cleaned),
          blank ? history::EntryStatus::Empty : history::EntryStatus::Ok);
      if (auto main = windows_.main_view.lock()) main->refresh_history();
    }
    if (!rights.is_latest) {
      finish_retry(attempt);
    } else if (blank) {
      finish_retry(attempt);
      set_capsule_visible();
      show_toast(i18n::text("toast.retry_empty"));
    } else {
      complete_progress();
      FocusSnapshot focus = app_.focus->focus_snapshot();
      if (focus.focus_class != FocusClass::NotEditable) {
        s_.retry_insert = attempt;
        set_busy(BusyState::Inserting);
        base::Executor& main = app_.main;
        app_.insertion->paste(final->cleaned, account_revision,
                              [&main, w = weak(), attempt, account_revision,
                               text = final->cleaned](PasteOutcome outcome) {
                                main.post([w, attempt, account_revision, text, outcome] {
                                  if (auto self = w.lock()) {
                                    self->on_retry_paste_done(attempt, account_revision, text,
                                                              outcome);
                                  }
                                });
                              });
      } else {
        app_.insertion->copy_to_clipboard(final->cleaned);
        show_toast(i18n::text("toast.retry_ok"));
        finish_retry(attempt);
      }
    }
    return true;
  }

  std::string message;
  if (const auto* error = std::get_if<net::SessionEvent::Error>(&event.value)) {
    TQ_WARN(kTarget, "retry failed [" + error->code + "]: " + error->message);
    message = error->message;
  } else {
    message = std::get<net::SessionEvent::Closed>(event.value).message;
    TQ_WARN(kTarget, "retry disconnected: " + message);
  }
  if (finish_retry(attempt).is_latest) {
    set_capsule_visible();
    show_feedback(feedback::FeedbackKind::RetryFailed, row, message);
  }
  return true;
}

void HudView::on_retry_paste_done(std::uint64_t attempt, std::uint64_t account_revision,
                                  const std::string& text, PasteOutcome outcome) {
  const bool current = s_.retry_insert == attempt;
  if (current) s_.retry_insert.reset();
  const bool latest = retries_.rights(attempt).is_latest;
  if (current && latest && auth_.borrow()->account_revision() == account_revision &&
      outcome == PasteOutcome::Failed) {
    app_.insertion->copy_to_clipboard(text);
    show_toast(i18n::text("toast.retry_ok"));
  }
  finish_retry(attempt);
  if (s_.busy == BusyState::Inserting && current) set_busy(BusyState::Idle);
}

// ---------------------------------------------------------------------------------------------
// Correction and translation takes

void HudView::start_correction() {
  if (s_.busy != BusyState::Idle || s_.preflight || slot().live_take()) return;
  if (!s_.last_result || app_.main.now() - s_.last_result->at > kCorrectionWindow) {
    TQ_INFO(kTarget, "correction: no recent result within window → ignored");
    return;
  }
  std::string corrected = s_.last_result->text;
  // A correction in the "asr" style records nothing, so it needs no microphone.
  const bool records = config_.borrow()->cleanup_style != "asr";
  if (records && !ensure_microphone_permission(AppCommand::Correct)) return;
  prepare_mode_take();

  if (!auth_.borrow()->signed_in()) {
    TQ_INFO(kTarget, "not signed in; opening login before correction");
    open_login_window();
    return;
  }
  s_.original_text = std::move(corrected);
  s_.target_lang.reset();
  begin_mode_take(TakeKind::Correction);
}

void HudView::start_translation() {
  if (s_.busy != BusyState::Idle || s_.preflight || slot().live_take()) return;
  if (!ensure_microphone_permission(AppCommand::Translate)) return;
  prepare_mode_take();

  if (!auth_.borrow()->signed_in()) {
    TQ_INFO(kTarget, "not signed in; opening login before translation");
    open_login_window();
    return;
  }
  s_.original_text.reset();
  s_.target_lang = config_.borrow()->translation_target_lang;
  begin_mode_take(TakeKind::Translate);
}

// A correction or translation once its text or target is set: the take, then its session, with
// the token refreshed first when it is about to run out.
void HudView::begin_mode_take(TakeKind kind) {
  std::optional<std::uint64_t> id = begin_take();
  if (!id) {
    s_.original_text.reset();
    s_.target_lang.reset();
    return;
  }
  std::optional<std::string> token = auth_.borrow()->valid_access();
  if (token) {
    start_session(*id, std::move(*token));
  } else {
    spawn_start_refresh(*id, kind);
  }
}

void HudView::prepare_mode_take() {
  s_.level_smoothed = 0;
  s_.ax_trusted = app_.system->accessibility_trusted();
  s_.focus = app_.focus->focus_snapshot();
  capture_context();
  // These takes never go to the onboarding's practice field.
  s_.practice = false;
  reset_transient();
}

// ---------------------------------------------------------------------------------------------
// Token refresh and account changes during a take

void HudView::sign_out() {
  teardown_recording();
  app_.account->apply_sign_out();
  open_login_window();
}

void HudView::refresh_and_retry(std::uint64_t id, std::uint64_t revision) {
  if (!live_intent_) {
    teardown_recording();
    show_feedback(feedback::FeedbackKind::LoginExpired);
    return;
  }
  net::StartMsg msg = live_intent_->msg;
  // The new connection sends these bytes again and records them again: the buffer gives them
  // up, so that the take's recording holds them once.
  std::shared_ptr<net::RecordingSink> first = std::exchange(pcm_, nullptr);
  std::vector<std::uint8_t> prefix = first ? first->take() : std::vector<std::uint8_t>{};
  reconnect_prefix_ = prefix;
  prefix_sink_ = std::move(first);
  pcm_ = std::make_shared<net::RecordingSink>();
  s_.refresh_retried = true;

  auth_.borrow_mut()->invalidate_access();
  const auth::TokenTicket ticket = auth::TokenTicket::capture(*auth_.borrow());

  const bool recording = s_.busy == BusyState::Recording;
  recorder_.reset();
  if (session_) {
    session_->send(net::SessionCommand::cancel());
    session_.reset();
  }

  auto [chunk_tx, chunk_rx] = base::make_channel<net::AudioChunk>();
  if (recording) {
    auto started = app_.sessions->start_recorder(std::move(chunk_tx), level_sender_, id);
    if (!started) {
      TQ_ERROR(kTarget, "start recording failed: " + started.error());
      // What was recorded before the failure is kept, so the take can be retried.
      record_history(take_kind(), history::EntryStatus::Error, "", "");
      teardown_recording();
      show_feedback(feedback::FeedbackKind::MicStart, std::nullopt, started.error());
      return;
    }
    recorder_ = std::move(started.value());
  } else {
    // No live audio follows: the new session learns it from the closed channel.
    chunk_tx = base::Sender<net::AudioChunk>{};
  }

  auto chunks = std::make_shared<base::Receiver<net::AudioChunk>>(std::move(chunk_rx));
  refresh_token([id, revision, ticket, msg = std::move(msg), prefix = std::move(prefix), chunks](
                    HudView& self, const auth::RefreshOutcome& outcome) {
    self.on_reauth_token(outcome, id, revision, ticket, msg, prefix, chunks);
  });
}

void HudView::on_reauth_token(const auth::RefreshOutcome& outcome, std::uint64_t id,
                              std::uint64_t revision, const auth::TokenTicket& ticket,
                              net::StartMsg msg, std::vector<std::uint8_t> prefix,
                              std::shared_ptr<base::Receiver<net::AudioChunk>> chunks) {
  if (!slot().holds_live(id) || s_.take_revision != revision ||
      auth_.borrow()->account_revision() != revision) {
    return;
  }
  // Mid-take a refresh that brought no tokens signs out; it borrows no token stored meanwhile.
  const auth::TokenStep step = auth::adopt_refresh(*auth_.borrow_mut(), ticket, outcome);
  if (step.kind == auth::TokenStep::Kind::Failed) {
    TQ_ERROR(kTarget, "re-auth refresh failed: " + step.message);
  }
  if (step.kind != auth::TokenStep::Kind::Ready) {
    sign_out();
    return;
  }
  msg.auth = *step.token;
  live_intent_ = LiveIntent{msg, revision};
  reconnect(id, revision, std::move(msg), std::move(prefix), std::move(chunks));
}

void HudView::reconnect(std::uint64_t id, std::uint64_t revision, net::StartMsg msg,
                        std::vector<std::uint8_t> prefix,
                        std::shared_ptr<base::Receiver<net::AudioChunk>> chunks) {
  std::string url = config::Config::effective_server_url();
  auto [events_tx, events_rx] = base::make_channel<net::SessionEvent>();
  net::AudioPrefix audio{std::move(prefix), s_.busy != BusyState::Recording};
  if (!pcm_) pcm_ = std::make_shared<net::RecordingSink>();
  session_ = app_.sessions->connect(std::move(url), std::move(msg), std::move(audio),
                                    std::move(*chunks), std::move(events_tx), pcm_);
  pump_session_events(std::move(events_rx), id, revision);
}

void HudView::drop_recorded_audio() {
  pcm_.reset();
  reconnect_prefix_.reset();
  prefix_sink_.reset();
}

// ---------------------------------------------------------------------------------------------

base::Duration HudView::hud_elapsed() const {
  return capsule::saturating_sub(app_.main.now().time_since_epoch(),
                                 s_.hud_clock.time_since_epoch());
}

std::uint64_t HudView::ms_since(base::TimePoint t) const { return whole_ms(app_.main.now() - t); }

}  // namespace tq::hud
