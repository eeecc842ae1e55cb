/*
 * Turns timed audio levels into a scrolling trace and estimates the capture time between samples.
 * Each level is gated, lifted by a decaying peak hold and stored with the distance travelled so
 * far; a snapshot turns those distances into screen positions behind the moving head. A stored
 * recording goes through the same steps in fixed chunks and is then frozen, which gives a still
 * trace.
 */
#include "hud/voice_trace.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tq::capsule {
namespace {

constexpr float kMixRms = 0.78f;
constexpr float kMixPeak = 1.0f - kMixRms;  // 0.22000003 in single precision
constexpr float kGate = 0.12f;
constexpr float kLevelExponent = 1.35f;
constexpr float kHoldMs = 108.0f;
constexpr float kHoldDecayMs = 90.0f;
constexpr float kShownGain = 1.6f;
constexpr float kVoicedAbove = 0.02f;
constexpr float kTrimSlack = 1.0f;

constexpr std::size_t kRetryChunkBytes = 1056;  // 528 samples, 33 ms at 16 kHz
constexpr std::int64_t kRetryStepMs = 33;
constexpr std::size_t kPlaceholderSamples = 72;

// -55 dBFS reads 0 and -10 dBFS reads 1, in decibels between.
float meter_level(double magnitude) {
  // The floor of 1e-6 keeps log10 away from zero. A magnitude of 0.1 is -20 dB and reads 35 / 45 =
  // 0.78.
  double db = 20.0 * std::log10(std::max(magnitude, 1e-6));
  return std::clamp(static_cast<float>((db + 55.0) / 45.0), 0.0f, 1.0f);
}

}  // namespace

float seconds_f32(Duration d) {
  // Whole seconds are split off first, so the fraction is not rounded together with a large
  // nanosecond count.
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  auto nanos = (d - whole).count();
  return static_cast<float>(whole.count()) + static_cast<float>(nanos) / 1e9f;
}

Duration saturating_sub(Duration a, Duration b) { return a > b ? a - b : Duration::zero(); }

Duration saturating_add(Duration a, Duration b) {
  if (b > Duration::zero() && a > Duration::max() - b) return Duration::max();
  return a + b;
}

// Needs an anchor, which both callers check. A HUD time before the anchor counts as no time
// passed.
Duration CaptureClock::projection(Duration hud_time) const {
  return saturating_add(*anchor_capture_, saturating_sub(hud_time, anchor_hud_));
}

// With capture 100 ms anchored at HUD 500 ms, the projection at HUD 540 ms is 140 ms: a sample at
// 133 ms leaves the anchor alone, one at 150 ms moves it.
void CaptureClock::observe(Duration capture_time, Duration hud_time) {
  if (!anchor_capture_) {
    anchor_capture_ = capture_time;
    anchor_hud_ = hud_time;
  } else if (capture_time > std::max(projection(hud_time), latest_)) {
    // A sample ahead of the projection: the trace jumps to it rather than lagging behind.
    anchor_capture_ = capture_time;
    anchor_hud_ = hud_time;
  }
  latest_ = std::max(latest_, capture_time);
}

Duration CaptureClock::now(Duration hud_time) const {
  if (!anchor_capture_) return Duration::zero();
  return std::max(projection(hud_time), latest_);
}

void VoiceQuorlHistory::observe(Duration at, float rms, float peak) {
  if (frozen_) return;
  if (!points_.empty() && at <= points_.back().at) return;

  float mixed =
      kMixRms * std::clamp(rms, 0.0f, 1.0f) + kMixPeak * std::fabs(std::clamp(peak, -1.0f, 1.0f));
  float level = 0.0f;
  if (mixed > kGate) {
    // A mixed level of 0.56 gives 0.44 / 0.88 = 0.5, and the exponent lowers it to about 0.39.
    level = std::pow(std::clamp((mixed - kGate) / 0.88f, 0.0f, 1.0f), kLevelExponent);
  }

  // Peak hold: a loud point keeps the trace up for a moment while it decays.
  float smoothed = level;
  for (auto it = points_.rbegin(); it != points_.rend(); ++it) {
    float age_ms = seconds_f32(saturating_sub(at, it->at)) * 1000.0f;
    if (age_ms > kHoldMs) break;
    // Compares with the stored level, not the shown one, so the hold does not prolong itself.
    // After 33 ms a point still counts for about 69 percent.
    smoothed = std::max(smoothed, it->level * std::exp(-age_ms / kHoldDecayMs));
  }
  float shown = std::min(kShownGain * smoothed, 1.0f);
  if (shown > kVoicedAbove) voiced_ = true;

  if (!points_.empty()) {
    travel_ += seconds_f32(saturating_sub(at, points_.back().at)) * TRAVEL_SPEED;
  }
  // Before the voice starts only the newest point is kept.
  if (!voiced_) points_.clear();
  points_.push_back({at, travel_, shown, level});

  // The oldest point goes only when the second is past the edge too, so one point beyond the edge
  // remains.
  while (points_.size() >= 2 && points_[1].travel < travel_ - TRACE_WIDTH - kTrimSlack) {
    points_.pop_front();
  }
}

void VoiceQuorlHistory::freeze(Duration at) {
  if (frozen_) return;
  if (!points_.empty()) {
    travel_ += seconds_f32(saturating_sub(at, points_.back().at)) * TRAVEL_SPEED;
  }
  frozen_ = true;
}

VoiceSnapshot VoiceQuorlHistory::snapshot(Duration now) const {
  VoiceSnapshot snap;
  float head = travel_;
  if (!frozen_ && !points_.empty()) {
    head += seconds_f32(saturating_sub(now, points_.back().at)) * TRAVEL_SPEED;
  }
  snap.phase = std::fmod(head, DOT_PITCH);
  if (snap.phase < 0.0f) snap.phase += DOT_PITCH;
  for (auto it = points_.rbegin(); it != points_.rend(); ++it) {
    // The newest point starts at the left edge and moves right as the head advances; a frozen head
    // stands still.
    float x = (head + TRACE_LEFT) - it->travel;
    if (x <= SNAPSHOT_FAR_LIMIT) snap.points.push_back({it->at, x, it->shown, it->level});
  }
  snap.voiced = voiced_;
  return snap;
}

VoiceQuorlHistory VoiceQuorlHistory::from_retry_pcm_s16le(std::span<const std::uint8_t> bytes) {
  VoiceQuorlHistory history;
  std::size_t index = 0;
  for (std::size_t start = 0; start < bytes.size(); start += kRetryChunkBytes, ++index) {
    std::size_t len = std::min(kRetryChunkBytes, bytes.size() - start);
    float rms_level = 0.0f;
    float peak_level = 0.0f;
    if (len >= 2) {
      // An odd last byte is ignored, and a chunk of a single byte counts as silence.
      std::size_t n = len / 2;
      double sum = 0.0;
      double peak = 0.0;
      for (std::size_t k = 0; k < n; ++k) {
        auto raw =
            static_cast<std::uint16_t>(bytes[start + 2 * k] | (bytes[start + 2 * k + 1] << 8));
        double x = static_cast<double>(static_cast<std::int16_t>(raw)) / 32768.0;
        sum += x * x;
        if (std::fabs(x) > std::fabs(peak)) peak = x;
      }
      rms_level = meter_level(std::sqrt(sum / static_cast<double>(n)));
      if (peak != 0.0) peak_level = std::copysign(meter_level(std::fabs(peak)), peak);
    }
    history.observe(std::chrono::milliseconds(static_cast<std::int64_t>(index) * kRetryStepMs),
                    rms_level, peak_level);
  }

  // The 72 samples run through the 24 placeholder levels three times, about 2.4 seconds in all.
  if (!history.voiced_) {
    history = VoiceQuorlHistory{};
    for (std::size_t j = 0; j < kPlaceholderSamples; ++j) {
      float v = PLACEHOLDER_LEVELS[j % PLACEHOLDER_LEVELS.size()];
      history.observe(std::chrono::milliseconds(static_cast<std::int64_t>(j) * kRetryStepMs), v, v);
    }
  }
  // Time zero is not later than any point, so freezing adds no travel.
  history.freeze(Duration::zero());
  return history;
}

}  // namespace tq::capsule
