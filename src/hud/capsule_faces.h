#pragma once
// The capsule's faces: the recording face with its voice trace and level, the processing
// progress and its completion, the cancelled face with its undo, the error face, and the fades
// between them. The capsule view draws from this part's state.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "hud/capsule_state.h"
#include "hud/controller_context.h"
#include "hud/voice_trace.h"
#include "session/level_sample.h"

namespace tq::hud {

struct CapsuleFaceState {
  CapturePhase capture_phase = CapturePhase::None;
  base::TimePoint phase_started;
  float progress_frozen = 0;
  std::optional<base::TimePoint> progress_frozen_at;
  bool finish_when_processing = false;
  std::uint64_t anim_generation = 0;
  // The processing time the progress curve runs against.
  std::uint64_t predicted_ms = 1200;

  std::uint64_t phase_keys = 0;
  CapsulePhase capsule_phase = PhaseHidden{};
  ExitStyle exit_style = ExitStyle::Blank;
  std::optional<bool> capsule_interactive;
  capsule::VoiceQuorlHistory voice_history;
  capsule::CaptureClock capture_clock;
  base::TimePoint hud_clock;

  // The recording's level, and how long it was above the voice gate.
  float level_smoothed = 0;
  float voiced_ms = 0;
};

class CapsuleFaces {
 public:
  // What the faces ask of the rest of the controller.
  struct Links {
    // The controller's hide: the hint, the busy state and the hot keys, then `leave`.
    std::function<void()> hide;
    // The capsule is hidden after its fade-out.
    std::function<void()> hidden;
    // The error face's card goes; false when it had gone already (its details were opened).
    std::function<bool()> drop_pending_card;
  };

  CapsuleFaces(const ControllerContext& ctx, CapsuleFaceState& state, Links links)
      : ctx_(ctx), s_(state), links_(std::move(links)) {}

  // Once the capsule window exists: whether it is a native window, and the clocks' origin.
  void begin(bool native_window);

  // The recording face of `owner`, fading in; none when there is no owner to show.
  void reveal(std::optional<PhaseKey> owner);
  // Straight to processing with the stored recording's trace.
  void reveal_for_retry(capsule::VoiceQuorlHistory trace, std::uint64_t predicted_ms);
  // The capsule's half of a hide: false when it was hidden already, true while it fades out.
  bool leave();

  // A level sample of the recording take.
  void observe(const audio::LevelSample& sample);
  void reset_level() { s_.level_smoothed = 0; }
  float voiced_ms() const { return s_.voiced_ms; }

  void set_predicted_ms(std::uint64_t ms) { s_.predicted_ms = ms; }
  void enter_stopping();
  void enter_processing();
  // The result is in: the progress completes, now or once processing begins.
  void complete_progress();

  // The trace as it stands now, for the cancelled face.
  capsule::VoiceSnapshot snapshot() const;
  void show_cancelled(capsule::VoiceSnapshot trace, std::string label, std::int64_t entry);
  void show_error_face(std::string label, std::optional<std::int64_t> retry);

  CapturePhase phase() const { return s_.capture_phase; }
  // Armed or capturing: the recording has not been asked to stop.
  bool capturing() const {
    return s_.capture_phase == CapturePhase::Armed || s_.capture_phase == CapturePhase::Capturing;
  }
  bool finish_pending() const { return s_.finish_when_processing; }
  std::optional<PhaseKey> key() const { return key_of(s_.capsule_phase); }

 private:
  void show_window();
  void on_hidden();
  void present_interactive();
  void make_click_through();
  bool phase_still(PhaseKey key, std::uint64_t keys) const;
  void fade_in_step(PhaseKey key, std::uint64_t keys, int step);
  void fade_out_step(PhaseKey key, std::uint64_t keys, float start_alpha, int step);
  void finish_fade_out(PhaseKey key, std::uint64_t keys);
  void freeze_trace();
  void tick_progress();
  bool enter_done(std::uint64_t generation);
  void leave_after_done(std::uint64_t generation);
  void on_cancelled_released(std::uint64_t n);
  void on_cancelled_expired(std::uint64_t n);
  void error_face_step(PhaseKey key, std::uint64_t n, int step);
  void error_face_expired(PhaseKey key, std::uint64_t n);
  base::Duration hud_elapsed() const;

  const ControllerContext& ctx_;
  CapsuleFaceState& s_;
  Links links_;
  bool native_window_ = false;
};

}  // namespace tq::hud
