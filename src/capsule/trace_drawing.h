#pragma once
// The drawing half of the voice trace: the per-frame picture the capsule paints (which buttons,
// which recording dot, how far the processing progress is) and the geometry made from a
// snapshot: voice strokes, typeset marks and baseline dots. Plain single-precision maths.

#include <cstdint>
#include <vector>

#include "hud/capsule_state.h"
#include "hud/voice_trace.h"

namespace tq::capsule {

inline constexpr float BASELINE_Y = U * 34;
inline constexpr float FIRST_BASELINE_DOT = U * 49;
inline constexpr float LAST_BASELINE_DOT = U * 177;
inline constexpr float STROKE_DOT_MARGIN = U * 2.2f;
inline constexpr float MIN_STROKE_WIDTH = U * 1.6f;
inline constexpr float MARK_EXTENSION = U * 1;
inline constexpr float MARK_MERGE_GAP = U * 3.2f;
inline constexpr float MIN_MARK_WIDTH = U * 4.8f;
inline constexpr float MARK_HALF_HEIGHT = U * 2.4f;

enum class ButtonSet : std::uint8_t { None = 0, CancelOnly = 1, CancelConfirm = 2 };
enum class HoverZone : std::uint8_t { Confirm = 0, Cancel = 1, None = 2 };
enum class DotStyle : std::uint8_t { None = 0, Dim = 1, Pulse = 2, Muted = 3 };

struct FrameInputs {
  VoiceSnapshot snapshot;
  std::uint64_t expected_ms = 0;
  std::uint32_t finishing = 0;
  float finish_from = 0;
  float finish_elapsed_ms = 0;
  float mode_elapsed_ms = 0;
  float clock_s = 0;
  ExitStyle exit_style = ExitStyle::Blank;
  TraceMode mode = TraceMode::None;
};

struct CapsuleFrame {
  VoiceSnapshot snapshot;
  float progress = 0;
  float clock_s = 0;
  float hover = 0;
  ButtonSet buttons = ButtonSet::None;
  HoverZone hover_zone = HoverZone::None;
  DotStyle dot_style = DotStyle::Muted;
  ExitStyle exit_style = ExitStyle::Blank;
  TraceMode mode = TraceMode::None;
  friend bool operator==(const CapsuleFrame&, const CapsuleFrame&) = default;
};

struct TracePointXY {
  float x = 0;
  float y = 0;
  friend bool operator==(const TracePointXY&, const TracePointXY&) = default;
};

// The outline is `top` forwards, then `bottom` backwards, closed.
struct VoiceStroke {
  std::vector<TracePointXY> top;
  std::vector<TracePointXY> bottom;
  friend bool operator==(const VoiceStroke&, const VoiceStroke&) = default;
};

struct TypesetMark {
  float x = 0;
  float width = 0;
  float half_height = MARK_HALF_HEIGHT;
  friend bool operator==(const TypesetMark&, const TypesetMark&) = default;
};

CapsuleFrame compose_frame(const FrameInputs& inputs);

// Points left of `fade_origin` are skipped when `fade_in`; those just right of it swell from a
// thin line to the full stroke over one second of travel.
std::vector<VoiceStroke> voice_strokes(const VoiceSnapshot& snapshot, bool fade_in,
                                       float fade_origin);
std::vector<TypesetMark> typeset_marks(const VoiceSnapshot& snapshot, float limit);
// The centre x of each baseline dot not covered by a stroke; the dots sit on BASELINE_Y.
std::vector<float> voice_baseline_dots(const VoiceSnapshot& snapshot);
std::vector<float> arming_baseline_dots();

// The cubic ease in and out the progress cursor, the hover and the undo pop-in share.
float ease_in_out_cubic(float k);

}  // namespace tq::capsule
