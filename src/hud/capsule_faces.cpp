/*
 * Runs the capsule through two states side by side: capsule_phase says which face is up,
 * capture_phase how far the recording has come. A recording goes from reveal through observe,
 * enter_stopping and enter_processing to complete_progress, whose timers end in links_.hide and so
 * in leave and the fade-out. Fades and delays are chains of timers, each step scheduling the next.
 * A step carries the phase_keys or anim_generation value it started with and does nothing once
 * that has moved on, so timers are never cancelled, only outdated.
 */
#include "hud/capsule_faces.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "base/log.h"
#include "hud/controller_detail.h"

namespace tq::hud {

using namespace detail;

namespace {

// Both halves meet at 0.5 for t = 0.5 and the curve ends at 1 for t = 1. At t = 0.75, u is 0.5 and
// the result 0.9375.
float ease_in_out_cubic(float t) {
  if (t < 0.5f) return 4.0f * t * t * t;
  const float u = 2.0f - 2.0f * t;
  return 1.0f - u * u * u / 2.0f;
}

}  // namespace

void CapsuleFaces::begin(bool native_window) {
  native_window_ = native_window;
  s_.phase_started = ctx_.app.main.now();
  s_.hud_clock = ctx_.app.main.now();
}

void CapsuleFaces::show_window() {
  // Only a weak reference is kept, so a capsule destroyed before the deferred call runs is
  // skipped.
  ctx_.app.main.defer([surface = std::weak_ptr<CapsuleWindow>(ctx_.capsule)] {
    if (auto s = surface.lock()) s->show_bottom_center(kCapsuleMargin);
  });
}

// The phase turns hidden at once, but the window goes later. A face shown in between changes the
// phase, and the deferred call then leaves the window alone.
void CapsuleFaces::on_hidden() {
  s_.capsule_phase = PhaseHidden{};
  ctx_.capsule->reset_hover();
  s_.capsule_interactive = false;
  ctx_.capsule->set_ignores_mouse(true);
  ctx_.app.main.defer([this, life = ctx_.life] {
    auto keep = life.lock();
    if (!keep || !std::holds_alternative<PhaseHidden>(s_.capsule_phase)) return;
    ctx_.capsule->order_out();
    // Opacity returns only after the window is out; the other order would flash the faded capsule
    // at full strength.
    ctx_.capsule->set_alpha(1.0f);
  });
}

void CapsuleFaces::reveal(std::optional<PhaseKey> owner) {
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
  ++s_.anim_generation;
  // Both counters move before the owner is checked, so even a refused reveal stops the fades and
  // timeouts still pending.
  const std::uint64_t keys = ++s_.phase_keys;

  if (!owner) {
    TQ_WARN(kTarget, "capsule reveal requested without a foreground owner");
    return;
  }
  const PhaseKey key = *owner;
  s_.capsule_phase = PhaseRecording{key.kind, key.number};
  present_interactive();
  ctx_.after(kFadeStep, [this, key, keys] { fade_in_step(key, keys, 1); });
}

// Changes the capture state alone: the face, the window and both counters stay as they are.
// Clearing progress_frozen_at lets tick_progress run again.
void CapsuleFaces::reveal_for_retry(capsule::VoiceQuorlHistory trace, std::uint64_t predicted_ms) {
  s_.voice_history = std::move(trace);
  s_.capture_phase = CapturePhase::Processing;
  s_.phase_started = ctx_.app.main.now();
  s_.predicted_ms = predicted_ms;
  s_.progress_frozen_at.reset();
  s_.finish_when_processing = false;
  ctx_.capsule->request_redraw();
}

// A face that takes clicks comes in from transparent; the fade brings it up.
void CapsuleFaces::present_interactive() {
  ctx_.capsule->reset_hover();
  if (native_window_) ctx_.capsule->set_alpha(0.0f);
  // The flag is optional: while empty it differs from both true and false, so the first call here
  // or in make_click_through takes effect.
  if (s_.capsule_interactive != true) {
    s_.capsule_interactive = true;
    if (native_window_) ctx_.capsule->set_ignores_mouse(false);
  }
  show_window();
  ctx_.capsule->request_redraw();
}

void CapsuleFaces::make_click_through() {
  if (s_.capsule_interactive != false) {
    s_.capsule_interactive = false;
    ctx_.capsule->set_ignores_mouse(true);
  }
}

// The counter catches the same owner being shown again under an equal key; the key catches a face
// that went away without a new count, as on_hidden does.
bool CapsuleFaces::phase_still(PhaseKey key, std::uint64_t keys) const {
  return s_.phase_keys == keys && key_of(s_.capsule_phase) == key;
}

// Opacity follows the step number, not measured time, so late timers lengthen the fade rather than
// make it jump. Without a native window the steps run but change nothing.
void CapsuleFaces::fade_in_step(PhaseKey key, std::uint64_t keys, int step) {
  if (!phase_still(key, keys)) return;
  if (native_window_) {
    ctx_.capsule->set_alpha(
        std::min(1.0f, kFadeStep.count() * static_cast<float>(step) / kFadeInMs));
  }
  if (step >= kFadeInSteps) return;
  ctx_.after(kFadeStep, [this, key, keys, step] { fade_in_step(key, keys, step + 1); });
}

bool CapsuleFaces::leave() {
  freeze_trace();
  // Must read capture_phase before it becomes Leaving below, as the exit style depends on the
  // phase being left.
  s_.exit_style =
      exit_style_for(s_.capture_phase, s_.progress_frozen_at.has_value(), s_.exit_style);
  const bool was_none = s_.capture_phase == CapturePhase::None;
  if (!was_none) {
    s_.capture_phase = CapturePhase::Leaving;
    s_.phase_started = ctx_.app.main.now();
  }
  // Outdates the old face's fade-in or timeout before the fade-out begins. anim_generation stays,
  // so the completion timers rely on their check of capture_phase instead.
  const std::uint64_t keys = ++s_.phase_keys;
  std::optional<PhaseKey> key = key_of(s_.capsule_phase);
  if (!key) {
    s_.exit_style = ExitStyle::Blank;
    s_.capture_phase = CapturePhase::None;
    return false;
  }
  if (!was_none) ctx_.capsule->request_redraw();
  make_click_through();
  // Starting from the current opacity avoids a jump when the capsule leaves in mid-fade: from 0.4,
  // the halfway step gives 0.2.
  float start_alpha = native_window_ ? ctx_.capsule->alpha() : 1.0f;
  ctx_.after(kFadeStep,
             [this, key = *key, keys, start_alpha] { fade_out_step(key, keys, start_alpha, 1); });
  return true;
}

void CapsuleFaces::fade_out_step(PhaseKey key, std::uint64_t keys, float start_alpha, int step) {
  if (!phase_still(key, keys)) return;
  if (native_window_) {
    float done = std::min(1.0f, kFadeStep.count() * static_cast<float>(step) / kFadeOutMs);
    ctx_.capsule->set_alpha(start_alpha * (1.0f - done));
  }
  if (step >= kFadeOutSteps) {
    // The finish is a separate call and checks the phase again, since a new face may come up
    // before it runs.
    ctx_.soon([this, key, keys] { finish_fade_out(key, keys); });
    return;
  }
  ctx_.after(kFadeStep, [this, key, keys, start_alpha, step] {
    fade_out_step(key, keys, start_alpha, step + 1);
  });
}

void CapsuleFaces::finish_fade_out(PhaseKey key, std::uint64_t keys) {
  if (!phase_still(key, keys)) return;
  on_hidden();
  s_.exit_style = ExitStyle::Blank;
  s_.capture_phase = CapturePhase::None;
  s_.level_smoothed = 0;
  s_.voice_history = capsule::VoiceQuorlHistory{};
  s_.capture_clock = capsule::CaptureClock{};
  // Called after the state has been cleared, so whatever the controller starts from here is not
  // wiped by this method.
  links_.hidden();
  ctx_.capsule->request_redraw();
}

void CapsuleFaces::observe(const audio::LevelSample& sample) {
  // The first sample moves the phase on and restarts its clock; time spent armed does not count as
  // capturing.
  if (s_.capture_phase == CapturePhase::Armed) {
    s_.capture_phase = CapturePhase::Capturing;
    s_.phase_started = ctx_.app.main.now();
  }
  s_.capture_clock.observe(sample.time, hud_elapsed());
  s_.voice_history.observe(sample.time, sample.rms_level, sample.peak_level);
  s_.level_smoothed = smooth_level(s_.level_smoothed, sample.rms_level);
  // Voiced time is counted in samples, a fixed amount for each one whose smoothed level is above
  // the gate; a level exactly at the gate adds nothing.
  if (s_.level_smoothed > kVoiceGate) s_.voiced_ms += kVoicedMsPerSample;
}

void CapsuleFaces::enter_stopping() {
  s_.capture_phase = CapturePhase::Stopping;
  s_.phase_started = ctx_.app.main.now();
}

void CapsuleFaces::enter_processing() {
  freeze_trace();
  s_.capture_phase = CapturePhase::Processing;
  s_.phase_started = ctx_.app.main.now();
  s_.progress_frozen_at.reset();
  // Comes last: tick_progress measures from phase_started and returns at once while
  // progress_frozen_at is set, so both must be fresh.
  if (s_.finish_when_processing) tick_progress();
}

void CapsuleFaces::freeze_trace() { s_.voice_history.freeze(s_.capture_clock.now(hud_elapsed())); }

capsule::VoiceSnapshot CapsuleFaces::snapshot() const {
  return s_.voice_history.snapshot(s_.capture_clock.now(hud_elapsed()));
}

// A result that arrives while stopping is remembered for enter_processing, one that arrives during
// processing completes now, and in any other phase the capsule is simply hidden.
void CapsuleFaces::complete_progress() {
  if (s_.capture_phase == CapturePhase::Stopping) {
    s_.finish_when_processing = true;
  } else if (s_.capture_phase == CapturePhase::Processing) {
    tick_progress();
  } else {
    links_.hide();
  }
}

void CapsuleFaces::tick_progress() {
  // A second result must not move the frozen progress or start a second chain of completion
  // timers.
  if (s_.progress_frozen_at) return;
  // With a prediction of 1200 ms and a result after 300 ms, the curve's value at 300 is kept as
  // the point the completion starts from.
  s_.progress_frozen = progress_at(ctx_.app.main.now() - s_.phase_started, s_.predicted_ms);
  s_.progress_frozen_at = ctx_.app.main.now();
  ctx_.capsule->request_redraw();
  ctx_.after(kCompletion, [this, generation = s_.anim_generation] {
    if (!enter_done(generation)) return;
    ctx_.after(kCompletionLeave, [this, generation] { leave_after_done(generation); });
  });
}

bool CapsuleFaces::enter_done(std::uint64_t generation) {
  // The phase is checked too, because leave sets Leaving without a new generation; otherwise this
  // timer could turn a departing capsule into a finished one.
  if (s_.anim_generation != generation || s_.capture_phase != CapturePhase::Processing) {
    return false;
  }
  s_.capture_phase = CapturePhase::Done;
  s_.phase_started = ctx_.app.main.now();
  ctx_.capsule->request_redraw();
  return true;
}

void CapsuleFaces::leave_after_done(std::uint64_t generation) {
  if (s_.anim_generation == generation && s_.capture_phase == CapturePhase::Done) {
    links_.hide();
  }
}

// Appears at full opacity without a fade, since it may replace a half-faded face, and lets clicks
// through until on_cancelled_released.
void CapsuleFaces::show_cancelled(capsule::VoiceSnapshot trace, std::string label,
                                  std::int64_t entry) {
  freeze_trace();
  s_.exit_style = ExitStyle::Blank;
  s_.capture_phase = CapturePhase::None;
  s_.progress_frozen_at.reset();
  ++s_.anim_generation;
  const std::uint64_t n = ++s_.phase_keys;
  s_.capsule_phase = PhaseCancelled{
      n, std::move(trace), ctx_.app.main.now(), std::nullopt, std::move(label), entry};
  ctx_.capsule->reset_hover();
  ctx_.capsule->set_alpha(1.0f);
  make_click_through();
  show_window();
  ctx_.capsule->request_redraw();
  ctx_.after(kCancelledRelease, [this, n] { on_cancelled_released(n); });
}

// Second stage of the cancelled face: the trace is dropped and clicks are accepted. The time to
// expiry is counted from here, not from when the face appeared.
void CapsuleFaces::on_cancelled_released(std::uint64_t n) {
  auto* face = std::get_if<PhaseCancelled>(&s_.capsule_phase);
  if (s_.phase_keys != n || !face || face->n != n) return;
  face->trace.reset();
  face->released_at = ctx_.app.main.now();
  s_.capsule_interactive = true;
  ctx_.capsule->set_ignores_mouse(false);
  ctx_.capsule->request_redraw();
  ctx_.after(kCancelledLeave, [this, n] { on_cancelled_expired(n); });
}

void CapsuleFaces::on_cancelled_expired(std::uint64_t n) {
  const auto* face = std::get_if<PhaseCancelled>(&s_.capsule_phase);
  if (s_.phase_keys != n || !face || face->n != n) return;
  links_.hide();
}

void CapsuleFaces::show_error_face(std::string label, std::optional<std::int64_t> retry) {
  s_.exit_style = ExitStyle::Blank;
  s_.capture_phase = CapturePhase::None;
  ++s_.anim_generation;
  const std::uint64_t n = ++s_.phase_keys;
  s_.capsule_phase = PhaseErrorFace{std::move(label), retry, n};
  // The same number serves as key and counter, so the later phase_still calls check both against
  // n.
  const PhaseKey key{kKeyErrorFace, n};
  present_interactive();
  ctx_.after(kFadeStep, [this, key, n] { error_face_step(key, n, 1); });
}

void CapsuleFaces::error_face_step(PhaseKey key, std::uint64_t n, int step) {
  if (!phase_still(key, n)) return;
  if (native_window_) ctx_.capsule->set_alpha(ease_in_out_cubic(step / 6.0f));
  if (step < kErrorFadeSteps) {
    ctx_.after(kFadeStep, [this, key, n, step] { error_face_step(key, n, step + 1); });
    return;
  }
  // Scheduled by the last fade step, so the stay is counted from the end of the fade.
  ctx_.after(kErrorFaceStay, [this, key, n] { error_face_expired(key, n); });
}

void CapsuleFaces::error_face_expired(PhaseKey key, std::uint64_t n) {
  if (!phase_still(key, n)) return;
  // False means the card had already gone; the capsule then stays up and this timer does not hide
  // it.
  if (!links_.drop_pending_card()) return;
  links_.hide();
  ctx_.capsule->request_redraw();
}

// Counted from the latest reveal, or from begin before the first one. Samples and trace readings
// both go through it, which keeps them on one time base.
base::Duration CapsuleFaces::hud_elapsed() const {
  return capsule::saturating_sub(ctx_.app.main.now().time_since_epoch(),
                                 s_.hud_clock.time_since_epoch());
}

}  // namespace tq::hud
