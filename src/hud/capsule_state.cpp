/*
 * Pure rules and curves behind the capsule. Nothing is stored between calls, so the caller keeps
 * the smoothed level and the current exit style and passes them back in each time.
 */
#include "hud/capsule_state.h"

#include <algorithm>
#include <cmath>

namespace tq::hud {
namespace {

constexpr float kKnee = 0.7f;
constexpr float kCeiling = 0.86f;
// The height of the eased part; the ceiling minus the knee keeps the curve continuous.
constexpr float kEasedHeight = kCeiling - kKnee;
// Measured in multiples of the predicted time, like the ratio it divides, not in seconds.
constexpr float kEaseTime = 0.75f;
constexpr float kRiseRate = 0.56f;
constexpr float kFallRate = 0.13f;

}  // namespace

std::optional<PhaseKey> key_of(const CapsulePhase& phase) {
  if (const auto* r = std::get_if<PhaseRecording>(&phase)) return PhaseKey{r->owner, r->id};
  if (const auto* e = std::get_if<PhaseErrorFace>(&phase)) return PhaseKey{kKeyErrorFace, e->n};
  if (const auto* c = std::get_if<PhaseCancelled>(&phase)) return PhaseKey{kKeyCancelled, c->n};
  return std::nullopt;
}

float progress_at(base::Duration elapsed, std::uint64_t predicted_ms) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // A negative elapsed time counts as 0 and a prediction of 0 as 1 ms, so the ratio is never
  // negative and never divides by zero.
  float r = static_cast<float>(std::max<std::int64_t>(ms, 0)) /
            static_cast<float>(std::max<std::uint64_t>(predicted_ms, 1));
  if (r <= kKnee) return r;
  // At exactly the predicted time r is 1, so the result is 0.86 - 0.16 * exp(-0.4), about 0.753.
  return kCeiling - kEasedHeight * std::exp(-(r - kKnee) / kEaseTime);
}

float smooth_level(float smoothed, float rms) {
  float level = std::clamp(rms, 0.0f, 1.0f);
  // Rises faster than it falls: from 0 a full sample gives 0.56, while from 1 a silent one gives
  // 0.87.
  float k = level > smoothed ? kRiseRate : kFallRate;
  return smoothed + (level - smoothed) * k;
}

ExitStyle exit_style_for(CapturePhase phase, bool progress_frozen, ExitStyle current) {
  switch (phase) {
    case CapturePhase::None:
      return ExitStyle::Blank;
    case CapturePhase::Armed:
    case CapturePhase::Capturing:
    case CapturePhase::Stopping:
      return ExitStyle::Voice;
    case CapturePhase::Processing:
      return progress_frozen ? ExitStyle::Typeset : ExitStyle::Unfinished;
    case CapturePhase::Done:
      return ExitStyle::Typeset;
    case CapturePhase::Leaving:
      // The style was settled when the exit began, so asking again while leaving must not change
      // it.
      return current;
  }
  return current;
}

HotkeyState hotkey_rule(const HotkeyInputs& in) {
  bool live = in.busy == BusyState::Recording || in.busy == BusyState::Processing;
  bool retry = in.retry_owns_foreground && in.busy != BusyState::Inserting;
  return {in.card_shown || live || retry || in.preflight_pending, in.card_shown};
}

}  // namespace tq::hud
