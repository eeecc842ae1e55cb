#pragma once
// One loudness measurement of a recording, sent by the microphone capture to the controller
// about every 33 ms, which draws the capsule's voice trace from it.

#include <chrono>
#include <cstdint>

namespace tq::audio {

struct LevelSample {
  // Since capture began, at the end of the measured window of 16 kHz samples.
  std::chrono::nanoseconds time{0};
  std::uint64_t take_id = 0;
  // 0 to 1: -55 dBFS and below give 0, -10 dBFS and above give 1, linear in decibels between.
  float rms_level = 0;
  // The same scale on the window's loudest sample, carrying that sample's sign.
  float peak_level = 0;
  friend bool operator==(const LevelSample&, const LevelSample&) = default;
};

}  // namespace tq::audio
