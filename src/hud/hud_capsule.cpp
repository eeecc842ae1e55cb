// The capsule's faces and fades: the reveal and the fade-in, the leave and the fade-out, the
// progress curve's completion, the cancelled face and the error face, and the capsule's buttons.

#include "hud/hud_view.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "base/log.h"
#include "hud/controller_detail.h"

namespace tq::hud {

using namespace detail;

namespace {

// Brings the capsule window in, moves it through its capture phases and takes it out again, by
// small timed steps on the main executor. Every change made by reveal_capsule or
// set_capsule_visible takes a new number from phase_keys, and each fade step carries the number it
// began with, so a step that wakes after another face took over does nothing. The completion after
// processing is guarded by anim_generation instead. set_capsule_visible is the common way out:
// despite its name it starts the leave, and finish_fade_out then clears the shared state.
float ease_in_out_cubic(float t) {
  if (t < 0.5f) return 4.0f * t * t * t;
  const float u = 2.0f - 2.0f * t;
  return 1.0f - u * u * u / 2.0f;
}

}  // namespace

void HudView::show_capsule_window() {
  ctx_.app.main.defer([surface = std::weak_ptr<CapsuleWindow>(ctx_.capsule)] {
    if (auto s = surface.lock()) s->show_bottom_center(kCapsuleMargin);
  });
}

// The phase becomes hidden at once, but the window is ordered out on a later turn. The phase is
// read again there because a reveal may have come between, and its window must stay up. Alpha
// returns to 1 only once the window is out of sight.
void HudView::on_capsule_hidden() {
  s_.capsule_phase = PhaseHidden{};
  ctx_.capsule->reset_hover();
  s_.capsule_interactive = false;
  ctx_.capsule->set_ignores_mouse(true);
  ctx_.app.main.defer([w = weak()] {
    auto self = w.lock();
    if (!self || !std::holds_alternative<PhaseHidden>(self->s_.capsule_phase)) return;
    self->ctx_.capsule->order_out();
    self->ctx_.capsule->set_alpha(1.0f);
  });
}

void HudView::reveal_capsule() {
  close_update_prompt();
  s_.pending_card.reset();

  const base::TimePoint now = ctx_.app.main.now();
  s_.level_smoothed = 0;
  s_.voice_history = capsule::VoiceQuorlHistory{};
  s_.capture_clock = capsule::CaptureClock{};
  s_.voiced_ms = 0;
  s_.finish_when_processing = false;
  s_.hud_clock = now;
  s_.exit_style = ExitStyle::Blank;
  s_.capture_phase = CapturePhase::Armed;
  s_.phase_started = now;
  // Makes the completion timers of an earlier take stale: enter_done and leave_after_done compare
  // this number with the one they were started with.
  ++s_.anim_generation;
  const std::uint64_t keys = ++s_.phase_keys;

  const recovery::TakeSlot& owner = slot();
  if (owner.is_empty()) {
    TQ_WARN(kTarget, "capsule reveal requested without a foreground owner");
    return;
  }
  // A slot that is neither empty nor held by a live take must hold a retry attempt, as
  // retry_attempt() is dereferenced unchecked.
  PhaseKey key = owner.live_take() ? PhaseKey{kKeyLive, *owner.live_take()}
                                   : PhaseKey{kKeyRetry, *owner.retry_attempt()};
  s_.capsule_phase = PhaseRecording{key.kind, key.number};
  present_interactive_face();
  ctx_.app.main.post_after(kFadeStep, [w = weak(), key, keys] {
    if (auto self = w.lock()) self->fade_in_step(key, keys, 1);
  });
}

// A face that takes clicks comes in from transparent; the fade brings it up.
void HudView::present_interactive_face() {
  ctx_.capsule->reset_hover();
  // Set before show_capsule_window, whose work is deferred, so the window does not appear at full
  // alpha before the first fade step.
  if (capsule_native_window_) ctx_.capsule->set_alpha(0.0f);
  if (s_.capsule_interactive != true) {
    s_.capsule_interactive = true;
    if (capsule_native_window_) ctx_.capsule->set_ignores_mouse(false);
  }
  show_capsule_window();
  ctx_.capsule->request_redraw();
}

// Called as the leave starts, so that clicks during the fade-out already pass to what lies
// beneath. The window is told only when the state changes.
void HudView::make_click_through() {
  if (s_.capsule_interactive != false) {
    s_.capsule_interactive = false;
    ctx_.capsule->set_ignores_mouse(true);
  }
}

// Both halves are needed: the key tells which face is up, and the number tells one showing of it
// from a later one with the same key.
bool HudView::phase_still(PhaseKey key, std::uint64_t keys) const {
  return s_.phase_keys == keys && key_of(s_.capsule_phase) == key;
}

void HudView::fade_in_step(PhaseKey key, std::uint64_t keys, int step) {
  if (!phase_still(key, keys)) return;
  if (capsule_native_window_) {
    // Alpha follows the step count, not the clock: with steps of 16 ms and a fade of 160 ms, step
    // 5 gives 80 / 160 = 0.5. The cap holds it at 1 if the last step overshoots.
    ctx_.capsule->set_alpha(
        std::min(1.0f, kFadeStep.count() * static_cast<float>(step) / kFadeInMs));
  }
  if (step >= kFadeInSteps) return;
  ctx_.app.main.post_after(kFadeStep, [w = weak(), key, keys, step] {
    if (auto self = w.lock()) self->fade_in_step(key, keys, step + 1);
  });
}

void HudView::set_capsule_visible() {
  hide_hint();
  freeze_voice_trace();
  // Worked out from the phase being left, so it must come before capture_phase turns to Leaving.
  s_.exit_style =
      exit_style_for(s_.capture_phase, s_.progress_frozen_at.has_value(), s_.exit_style);
  // An insertion under way keeps its state, which end_insertion clears when the paste reports.
  if (s_.busy != BusyState::Inserting) s_.busy = BusyState::Idle;
  rearm_hotkeys();
  const bool was_none = s_.capture_phase == CapturePhase::None;
  if (!was_none) {
    s_.capture_phase = CapturePhase::Leaving;
    s_.phase_started = ctx_.app.main.now();
  }
  // Stops a fade-in still running, since its steps carry the earlier number.
  const std::uint64_t keys = ++s_.phase_keys;
  std::optional<PhaseKey> key = key_of(s_.capsule_phase);
  // With no keyed face up there is nothing to fade, so the state that finish_fade_out would clear
  // is settled here.
  if (!key) {
    s_.exit_style = ExitStyle::Blank;
    s_.capture_phase = CapturePhase::None;
    show_update_ready();
    return;
  }
  if (!was_none) ctx_.capsule->request_redraw();
  make_click_through();
  // The fade starts from the window's present alpha, so a capsule dismissed during its fade-in
  // does not jump: from 0.4, a fade half done gives 0.4 * 0.5 = 0.2.
  float start_alpha = capsule_native_window_ ? ctx_.capsule->alpha() : 1.0f;
  ctx_.app.main.post_after(kFadeStep, [w = weak(), key = *key, keys, start_alpha] {
    if (auto self = w.lock()) self->fade_out_step(key, keys, start_alpha, 1);
  });
}

void HudView::fade_out_step(PhaseKey key, std::uint64_t keys, float start_alpha, int step) {
  if (!phase_still(key, keys)) return;
  if (capsule_native_window_) {
    float done = std::min(1.0f, kFadeStep.count() * static_cast<float>(step) / kFadeOutMs);
    ctx_.capsule->set_alpha(start_alpha * (1.0f - done));
  }
  if (step >= kFadeOutSteps) {
    ctx_.app.main.post([w = weak(), key, keys] {
      if (auto self = w.lock()) self->finish_fade_out(key, keys);
    });
    return;
  }
  ctx_.app.main.post_after(kFadeStep, [w = weak(), key, keys, start_alpha, step] {
    if (auto self = w.lock()) self->fade_out_step(key, keys, start_alpha, step + 1);
  });
}

void HudView::finish_fade_out(PhaseKey key, std::uint64_t keys) {
  // Checked once more because this runs a turn after the last step, and a reveal in between owns
  // the window now.
  if (!phase_still(key, keys)) return;
  on_capsule_hidden();
  s_.exit_style = ExitStyle::Blank;
  s_.capture_phase = CapturePhase::None;
  s_.level_smoothed = 0;
  s_.voice_history = capsule::VoiceQuorlHistory{};
  s_.capture_clock = capsule::CaptureClock{};
  show_update_ready();
  ctx_.capsule->request_redraw();
}

void HudView::enter_processing() {
  freeze_voice_trace();
  s_.capture_phase = CapturePhase::Processing;
  s_.phase_started = ctx_.app.main.now();
  s_.progress_frozen_at.reset();
  // The result came while the take was still stopping; complete_progress left this flag, and the
  // completion starts now from the fresh phase_started.
  if (s_.finish_when_processing) tick_progress();
}

void HudView::freeze_voice_trace() { s_.voice_history.freeze(s_.capture_clock.now(hud_elapsed())); }

// A result during Stopping waits for enter_processing, and one during Processing completes the
// curve. In any other phase there is no curve to complete, so the capsule leaves directly.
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
  // The first call freezes the curve and starts the timers; a second must not start another pair.
  if (s_.progress_frozen_at) return;
  s_.progress_frozen = progress_at(ctx_.app.main.now() - s_.phase_started, s_.predicted_ms);
  s_.progress_frozen_at = ctx_.app.main.now();
  ctx_.capsule->request_redraw();
  base::Executor& main = ctx_.app.main;
  main.post_after(kCompletion, [&main, w = weak(), generation = s_.anim_generation] {
    auto self = w.lock();
    if (!self || !self->enter_done(generation)) return;
    main.post_after(kCompletionLeave, [w, generation] {
      if (auto again = w.lock()) again->leave_after_done(generation);
    });
  });
}

// False when a reveal or a leave has overtaken the completion; the caller then starts no leave
// timer.
bool HudView::enter_done(std::uint64_t generation) {
  if (s_.anim_generation != generation || s_.capture_phase != CapturePhase::Processing) {
    return false;
  }
  s_.capture_phase = CapturePhase::Done;
  s_.phase_started = ctx_.app.main.now();
  ctx_.capsule->request_redraw();
  return true;
}

void HudView::leave_after_done(std::uint64_t generation) {
  if (s_.anim_generation == generation && s_.capture_phase == CapturePhase::Done) {
    set_capsule_visible();
  }
}

void HudView::on_cancelled_face_released(std::uint64_t n) {
  auto* face = std::get_if<PhaseCancelled>(&s_.capsule_phase);
  // The number n is both the phase_keys value and the face's own number, and both must still
  // match.
  if (s_.phase_keys != n || !face || face->n != n) return;
  face->trace.reset();
  face->released_at = ctx_.app.main.now();
  s_.capsule_interactive = true;
  ctx_.capsule->set_ignores_mouse(false);
  ctx_.capsule->request_redraw();
  ctx_.app.main.post_after(kCancelledLeave, [w = weak(), n] {
    if (auto self = w.lock()) self->on_cancelled_face_expired(n);
  });
}

void HudView::on_cancelled_face_expired(std::uint64_t n) {
  const auto* face = std::get_if<PhaseCancelled>(&s_.capsule_phase);
  if (s_.phase_keys != n || !face || face->n != n) return;
  set_capsule_visible();
}

void HudView::error_face_step(PhaseKey key, std::uint64_t n, int step) {
  if (!phase_still(key, n)) return;
  // Alpha eases in over six steps: step 3 gives t = 0.5, so u = 1 and alpha 0.5, and step 6 gives
  // 1.
  if (capsule_native_window_) ctx_.capsule->set_alpha(ease_in_out_cubic(step / 6.0f));
  if (step < kErrorFadeSteps) {
    ctx_.app.main.post_after(kFadeStep, [w = weak(), key, n, step] {
      if (auto self = w.lock()) self->error_face_step(key, n, step + 1);
    });
    return;
  }
  ctx_.app.main.post_after(kErrorFaceStay, [w = weak(), key, n] {
    if (auto self = w.lock()) self->error_face_expired(key, n);
  });
}

void HudView::error_face_expired(PhaseKey key, std::uint64_t n) {
  if (!phase_still(key, n)) return;
  // The card is taken by whoever comes first. If the details or the retry already took it, the
  // expiry leaves the capsule alone.
  if (!std::exchange(s_.pending_card, std::nullopt)) return;
  set_capsule_visible();
  ctx_.capsule->request_redraw();
}

void HudView::on_capsule_event(const CapsuleEvent& event) {
  // The event names the face it was painted on; a click on a face since replaced is dropped.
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
      // A live take is cancelled by number. A retry cannot be cancelled once its text is being
      // inserted.
      if (key.kind == kKeyLive && slot().holds_live(key.number)) {
        cancel(false);
      } else if (key.kind == kKeyRetry && slot().holds_retry(key.number) &&
                 s_.busy != BusyState::Inserting) {
        drop_retry_owner(key.number);
      }
      return;
    case CapsuleEvent::Kind::ErrorDetails: {
      if (key.kind != kKeyErrorFace) return;
      // Taking the card out also disarms error_face_expired, which acts only while a card is
      // pending.
      std::optional<feedback::CardSpec> card = std::exchange(s_.pending_card, std::nullopt);
      if (!card) return;
      show_card(*card, Placement::CardOnAnchor);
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

}  // namespace tq::hud
