#pragma once
// The voice-trace model behind the capsule: the recent level history of a recording, the mapping
// of the HUD's clock onto the capture clock, and the trace rebuilt from a stored recording for a
// retry. Plain single-precision maths on values; the controller feeds it, the capsule draws it.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace tq::capsule {

// Capture times and HUD times; differences saturate at zero and sums at the largest value.
using Duration = std::chrono::nanoseconds;

// Capsule pixels are multiples of one grid unit, computed in single precision.
inline constexpr float U = 0.45f;
inline constexpr float TRAVEL_SPEED = U * 36;  // px per second of capture time
inline constexpr float DOT_PITCH = U * 9;
inline constexpr float TRACE_LEFT = U * 46;
inline constexpr float TRACE_RIGHT = U * 180;
inline constexpr float TRACE_WIDTH = TRACE_RIGHT - TRACE_LEFT;
inline constexpr float SNAPSHOT_FAR_LIMIT = TRACE_RIGHT + U * 4;

// The stand-in trace of a silent recording: three bursts separated by silences.
inline constexpr std::array<float, 24> PLACEHOLDER_LEVELS = {
    0.42f, 0.58f, 0.76f, 0.68f, 0.51f, 0.0f, 0.0f,  0.0f,  0.0f,  0.48f, 0.66f, 0.82f,
    0.73f, 0.56f, 0.0f,  0.0f,  0.0f,  0.0f, 0.52f, 0.71f, 0.63f, 0.79f, 0.61f, 0.46f};

struct VoicePoint {
  Duration at{0};    // since capture began
  float travel = 0;  // the history's travel when the point was added
  float shown = 0;   // display level, 0..1
  float level = 0;   // gated level before smoothing, 0..1
  friend bool operator==(const VoicePoint&, const VoicePoint&) = default;
};

struct TracePoint {
  Duration at{0};
  float x = 0;  // screen x in the capsule
  float shown = 0;
  float level = 0;
  friend bool operator==(const TracePoint&, const TracePoint&) = default;
};

struct VoiceSnapshot {
  std::vector<TracePoint> points;  // newest first, so x ascending
  float phase = 0;                 // in [0, DOT_PITCH)
  bool voiced = false;
  friend bool operator==(const VoiceSnapshot&, const VoiceSnapshot&) = default;
};

// Maps HUD time (elapsed since the HUD clock origin) to capture time, so the trace moves
// smoothly between level samples and never runs behind a sample it already received.
class CaptureClock {
 public:
  void observe(Duration capture_time, Duration hud_time);
  // Zero without an anchor; never earlier than the latest capture time observed.
  Duration now(Duration hud_time) const;

 private:
  Duration projection(Duration hud_time) const;

  std::optional<Duration> anchor_capture_;
  Duration anchor_hud_{0};
  Duration latest_{0};
};

class VoiceQuorlHistory {
 public:
  // One level sample: rms in 0..1 and peak in -1..1, as the audio meter delivers them. Ignored
  // when frozen or not strictly later than the newest point.
  void observe(Duration at, float rms, float peak);
  // Advances the travel to `at` and stops the history there; one-way.
  void freeze(Duration at);
  VoiceSnapshot snapshot(Duration now) const;

  // A frozen history rebuilt from 16 kHz mono s16le PCM in the 33 ms rhythm of the live
  // samples; the placeholder trace when the recording is silent or empty.
  static VoiceQuorlHistory from_retry_pcm_s16le(std::span<const std::uint8_t> bytes);

  const std::deque<VoicePoint>& points() const { return points_; }
  float travel() const { return travel_; }
  bool voiced() const { return voiced_; }
  bool frozen() const { return frozen_; }

 private:
  std::deque<VoicePoint> points_;
  float travel_ = 0;
  bool voiced_ = false;
  bool frozen_ = false;
};

// A duration in seconds as single precision: whole seconds plus nanoseconds / 10^9.
float seconds_f32(Duration d);
Duration saturating_sub(Duration a, Duration b);
Duration saturating_add(Duration a, Duration b);

}  // namespace tq::capsule
