/*
 * Turns capsule state and recorded voice points into plain drawing data, with no painting and no
 * state kept between calls. compose_frame picks buttons, dot style and progress for a mode, while
 * the other functions derive shapes from a snapshot's points. These must be in ascending x, since
 * strokes and marks are built in one left-to-right pass. The baseline dots are laid out last,
 * around the strokes.
 */
#include "capsule/trace_drawing.h"

#include <algorithm>
#include <cmath>

namespace tq::capsule {

namespace {

constexpr float kVoiceLevel = 0.02f;
constexpr float kTwoPi = 6.2831855f;

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Finishing runs linearly from finish_from to 1 over 200 ms: from 0.6, 100 ms gives 0.8. Otherwise
// progress is elapsed over expected time up to 0.7, then bends towards 0.86 without reaching full.
// The pieces meet at 0.7 (0.86 - 0.16), and a ratio of 1.45 shows about 0.80.
float processing_progress(const FrameInputs& in) {
  if (in.finishing == 1) {
    return in.finish_from + (1 - in.finish_from) * clamp01(in.finish_elapsed_ms / 200.0f);
  }
  const float elapsed = std::max(std::trunc(in.mode_elapsed_ms), 0.0f);
  // The floor of 1 avoids dividing by zero when no duration is expected.
  float p = elapsed / static_cast<float>(std::max<std::uint64_t>(in.expected_ms, 1));
  if (p > 0.7f) p = 0.86f - 0.16000003f * std::exp(-(p - 0.7f) / 0.75f);
  return p;
}

// Closes the stroke being built: kept when it has two points and enough of it lies inside the
// trace window.
void close_stroke(VoiceStroke& current, std::vector<VoiceStroke>& out) {
  if (current.top.size() >= 2) {
    const float visible =
        std::min(current.top.back().x, TRACE_RIGHT) - std::max(current.top.front().x, TRACE_LEFT);
    if (visible >= MIN_STROKE_WIDTH) out.push_back(std::move(current));
  }
  // Reset whether kept or dropped, because a moved-from stroke must not be built upon.
  current = VoiceStroke{};
}

std::vector<float> dot_candidates(float phase) {
  std::vector<float> out;
  for (float d = phase + FIRST_BASELINE_DOT; d <= LAST_BASELINE_DOT; d += DOT_PITCH) {
    out.push_back(d);
  }
  return out;
}

}  // namespace

// Expects k from 0 to 1. Both halves meet at 0.5; 0.25 gives 0.0625 and 0.75 gives 0.9375.
float ease_in_out_cubic(float k) {
  if (k < 0.5f) return 4 * k * k * k;
  const float r = 2 - 2 * k;
  return 1 - r * r * r / 2;
}

CapsuleFrame compose_frame(const FrameInputs& in) {
  CapsuleFrame f;
  f.snapshot = in.snapshot;
  f.clock_s = in.clock_s;
  f.exit_style = in.exit_style;
  f.mode = in.mode;
  f.hover = 0;
  f.hover_zone = HoverZone::None;
  switch (in.mode) {
    case TraceMode::None:
      f.buttons = ButtonSet::None;
      f.dot_style = DotStyle::Muted;
      break;
    case TraceMode::Armed:
      f.buttons = ButtonSet::CancelOnly;
      f.dot_style = DotStyle::Dim;
      break;
    case TraceMode::Capturing:
    case TraceMode::Stopping:
      f.buttons = ButtonSet::CancelConfirm;
      f.dot_style = DotStyle::Pulse;
      break;
    case TraceMode::Processing:
      f.buttons = in.finishing == 1 ? ButtonSet::None : ButtonSet::CancelOnly;
      f.dot_style = DotStyle::Muted;
      f.progress = processing_progress(in);
      break;
    case TraceMode::Leaving:
      f.buttons = ButtonSet::None;
      f.dot_style = in.exit_style == ExitStyle::Voice ? DotStyle::None : DotStyle::Muted;
      break;
    case TraceMode::Done:
    default:
      f.buttons = ButtonSet::None;
      f.dot_style = DotStyle::Muted;
      break;
  }
  return f;
}

std::vector<VoiceStroke> voice_strokes(const VoiceSnapshot& snapshot, bool fade_in,
                                       float fade_origin) {
  std::vector<VoiceStroke> out;
  VoiceStroke current;
  for (const TracePoint& p : snapshot.points) {
    if (fade_in) {
      if (p.x < fade_origin) continue;
      // Silence has to be cut by level here, because near the origin the blend below lifts the
      // half-height to about 0.99 and the 0.27 test would not break the stroke.
      if (p.level <= kVoiceLevel) {
        close_stroke(current, out);
        continue;
      }
    }
    // Half-height a grows with the shown level through a smoothstep that saturates at 0.08. A
    // level of 0.04 gives about 0.53 and is drawn; 0.02 gives about 0.15 and breaks the stroke.
    const float s = clamp01(p.shown / 0.08f);
    float a = 0.9f * s * s * (3 - 2 * s) * (7 * p.shown + 0.9f + 1.2f * p.shown * p.shown);
    const float t_ms = seconds_f32(p.at) * 1000;
    // The centre line sways with a 300 ms period taken from the point's own time, so a given point
    // keeps its offset from frame to frame.
    float w = 1.8f * p.shown * std::sin(kTwoPi * t_ms / 300);
    if (fade_in) {
      // At the origin the stroke is a flat band of half-height 0.99; it eases into its real shape
      // over a distance of TRAVEL_SPEED.
      const float u = clamp01((p.x - fade_origin) / TRAVEL_SPEED);
      const float k = ease_in_out_cubic(u);
      w = k * w;
      a = 0.99f + k * (a - 0.99f);
    }
    if (a < 0.27f) {
      close_stroke(current, out);
      continue;
    }
    current.top.push_back({p.x, BASELINE_Y + w - a});
    current.bottom.push_back({p.x, BASELINE_Y + w + a});
  }
  // The last stroke has no quiet point after it, so it is closed here.
  close_stroke(current, out);
  return out;
}

std::vector<TypesetMark> typeset_marks(const VoiceSnapshot& snapshot, float limit) {
  struct Run {
    float start;
    float end;
  };
  std::vector<Run> runs;
  bool open = false;
  Run run{};
  for (const TracePoint& p : snapshot.points) {
    if (p.x > limit) break;
    if (p.level > kVoiceLevel) {
      if (!open) {
        run.start = p.x;
        open = true;
      }
      // Each loud point pushes the end along, so even a single-point run is MARK_EXTENSION wide.
      run.end = p.x + MARK_EXTENSION;
    } else if (open) {
      runs.push_back(run);
      open = false;
    }
  }
  if (open) runs.push_back(run);

  std::vector<Run> merged;
  for (const Run& r : runs) {
    // The gap is measured after the extension, so it can be negative, and overlapping runs merge
    // too.
    if (!merged.empty() && r.start - merged.back().end < MARK_MERGE_GAP) {
      merged.back().end = r.end;
    } else {
      merged.push_back(r);
    }
  }
  std::vector<TypesetMark> out;
  for (const Run& r : merged) {
    // Width is tested after merging, so short runs that lie close together can still form a mark.
    if (r.end - r.start >= MIN_MARK_WIDTH) out.push_back({r.start, r.end - r.start});
  }
  return out;
}

std::vector<float> voice_baseline_dots(const VoiceSnapshot& snapshot) {
  std::vector<float> candidates = dot_candidates(snapshot.phase);
  // Strokes are taken without the fade, so dots make room for their full shape. Each stroke has at
  // least two points, which makes front and back valid below.
  const std::vector<VoiceStroke> strokes = voice_strokes(snapshot, false, 0);
  std::vector<float> out;
  for (float d : candidates) {
    bool free = true;
    for (const VoiceStroke& s : strokes) {
      const float start = s.top.front().x - STROKE_DOT_MARGIN;
      const float end = s.top.back().x + STROKE_DOT_MARGIN;
      if (!(d < start || d > end)) {
        free = false;
        break;
      }
    }
    if (free) out.push_back(d);
  }
  return out;
}

// Phase 0 keeps these dots in fixed places, independent of a snapshot.
std::vector<float> arming_baseline_dots() { return dot_candidates(0); }

}  // namespace tq::capsule
