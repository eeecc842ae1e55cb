#pragma once
// The microphone of a development run: the machine's default input where one exists, otherwise
// a recorded fixture played as the microphone (a person without one can still dictate, and a
// run without a display has a voice). The log says which.

#include <filesystem>
#include <memory>
#include <string>

#include "os/audio_input.h"

namespace tq::os::linux_desktop {

enum class MicrophoneSource { Device, Fixture, None };

struct MicrophoneChoice {
  MicrophoneSource source = MicrophoneSource::None;
  // The device's name, the fixture's path, or why there is neither.
  std::string detail;
};

// The English speech recording of the source tree (tests/fixtures).
std::filesystem::path default_fixture();

// Keeps `machine` (the system's input) when it has a default device; otherwise makes the WAV
// file `fixture` the audio input, played once per recording at its own pace. Logs the choice.
MicrophoneChoice choose_dev_microphone(
    const std::filesystem::path& fixture = default_fixture(),
    const std::shared_ptr<AudioInput>& machine = system_audio_input());

}  // namespace tq::os::linux_desktop
