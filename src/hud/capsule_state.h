#pragma once
// The dictation controller's state types (busy state, capture phase, capsule phase and its key,
// capsule button events) and the pure rules over them: the progress curve, the level smoothing,
// the exit style at a hide and the hot-key rule. The capsule views read the same types.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/executor.h"
#include "hud/voice_trace.h"

namespace tq::hud {

enum class BusyState : std::uint8_t { Idle = 0, Recording = 1, Processing = 2, Inserting = 3 };

// One machine for the take's stage and the trace's mode; the capsule drawing names its values
// Idle, Arming, Listening, Stopping, Processing, Done and Exiting.
enum class CapturePhase : std::uint8_t {
  None = 0,
  Armed = 1,
  Capturing = 2,
  Stopping = 3,
  Processing = 4,
  Done = 5,
  Leaving = 6,
};

// How the capsule leaves, chosen from the phase it leaves when it starts to hide.
enum class ExitStyle : std::uint8_t { Voice = 0, Unfinished = 1, Typeset = 2, Blank = 3 };

// Kinds of phase key.
inline constexpr std::uint64_t kKeyLive = 0;
inline constexpr std::uint64_t kKeyRetry = 1;
inline constexpr std::uint64_t kKeyErrorFace = 2;
inline constexpr std::uint64_t kKeyCancelled = 3;

struct PhaseKey {
  std::uint64_t kind = 0;
  std::uint64_t number = 0;
  friend bool operator==(const PhaseKey&, const PhaseKey&) = default;
};

struct PhaseHidden {
  friend bool operator==(const PhaseHidden&, const PhaseHidden&) = default;
};
struct PhaseRecording {
  std::uint64_t owner = kKeyLive;  // kKeyLive or kKeyRetry
  std::uint64_t id = 0;            // take id or attempt id
  friend bool operator==(const PhaseRecording&, const PhaseRecording&) = default;
};
struct PhaseErrorFace {
  std::string label;
  std::optional<std::int64_t> retry_entry;
  std::uint64_t n = 0;
  friend bool operator==(const PhaseErrorFace&, const PhaseErrorFace&) = default;
};
struct PhaseCancelled {
  std::uint64_t n = 0;
  // The trace at the cancel, released (and replaced by `released_at`) once undo is offered.
  std::optional<capsule::VoiceSnapshot> trace;
  base::TimePoint since;
  std::optional<base::TimePoint> released_at;
  std::string label;
  std::int64_t entry = 0;
  friend bool operator==(const PhaseCancelled&, const PhaseCancelled&) = default;
};
using CapsulePhase = std::variant<PhaseHidden, PhaseRecording, PhaseErrorFace, PhaseCancelled>;

// None while hidden, so every comparison with a button's or timer's key fails.
std::optional<PhaseKey> key_of(const CapsulePhase& phase);

// What a capsule button reports, with the phase key read when its frame was drawn.
struct CapsuleEvent {
  enum class Kind : std::uint8_t {
    Confirm = 0,
    Cancel = 1,
    ErrorDetails = 2,
    ErrorRetry = 3,
    UndoCancel = 4,
  };
  Kind kind = Kind::Confirm;
  PhaseKey key;
  std::int64_t entry = 0;  // ErrorRetry and UndoCancel

  static CapsuleEvent confirm(PhaseKey key) { return {Kind::Confirm, key, 0}; }
  static CapsuleEvent cancel(PhaseKey key) { return {Kind::Cancel, key, 0}; }
  static CapsuleEvent error_details(PhaseKey key) { return {Kind::ErrorDetails, key, 0}; }
  static CapsuleEvent error_retry(PhaseKey key, std::int64_t entry) {
    return {Kind::ErrorRetry, key, entry};
  }
  static CapsuleEvent undo_cancel(PhaseKey key, std::int64_t entry) {
    return {Kind::UndoCancel, key, entry};
  }
};

// The processing progress `elapsed` after processing began: linear up to 0.7 of the predicted
// time, then creeping towards 0.86 without reaching it.
float progress_at(base::Duration elapsed, std::uint64_t predicted_ms);

// The smoothed recording level after one sample of `rms`.
float smooth_level(float smoothed, float rms);
// Voiced milliseconds one sample stands for when the smoothed level is above the voice gate.
inline constexpr float kVoicedMsPerSample = 33.0f;
inline constexpr float kVoiceGate = 0.12f;

ExitStyle exit_style_for(CapturePhase phase, bool progress_frozen, ExitStyle current);

struct HotkeyInputs {
  bool card_shown = false;
  BusyState busy = BusyState::Idle;
  bool retry_owns_foreground = false;
  bool preflight_pending = false;
};
struct HotkeyState {
  bool cancel = false;  // Escape
  bool copy = false;    // Command-C
  friend bool operator==(const HotkeyState&, const HotkeyState&) = default;
};
HotkeyState hotkey_rule(const HotkeyInputs& in);

}  // namespace tq::hud

namespace tq::capsule {
// The drawing side's names for the controller's phase and exit style.
using TraceMode = hud::CapturePhase;
using ExitStyle = hud::ExitStyle;
}  // namespace tq::capsule
