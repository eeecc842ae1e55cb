#pragma once
// The timings and small conversions the controller's parts share. Private to src/hud: only the
// controller's own source files include it.

#include <chrono>
#include <cstdint>

#include "base/executor.h"

namespace tq::hud::detail {

using namespace std::chrono_literals;

// The take.
inline constexpr float kMinimumVoiceMs = 280.0f;
inline constexpr auto kTail = 270ms;
inline constexpr std::int64_t kPredictionSamples = 6;
inline constexpr auto kWatchdog = 50s;
inline constexpr auto kOutputMuteDelay = 400ms;
inline constexpr std::uint32_t kHintedDictations = 3;
inline constexpr auto kCorrectionWindow = 60s;

// The capsule's faces and fades.
inline constexpr auto kCompletion = 200ms;
inline constexpr auto kCompletionLeave = 60ms;
inline constexpr auto kCancelledRelease = 350ms;
inline constexpr auto kCancelledLeave = 5s;
inline constexpr auto kFadeStep = 16ms;
inline constexpr int kFadeInSteps = 25;
inline constexpr float kFadeInMs = 400.0f;
inline constexpr int kFadeOutSteps = 24;
inline constexpr float kFadeOutMs = 380.0f;
inline constexpr double kCapsuleMargin = 48.0;
inline constexpr int kErrorFadeSteps = 6;
inline constexpr auto kErrorFaceStay = 5s;

// Feedback.
inline constexpr auto kReceiptEvery = 15s;
inline constexpr auto kHintRestore = 2600ms;
inline constexpr float kCardWidth = 300.0f;

// Whole milliseconds, never negative.
inline std::uint64_t whole_ms(base::Duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace tq::hud::detail
