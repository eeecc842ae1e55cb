#pragma once
// The microphone of a development run: the machine's default input where one exists, otherwise
// a recorded fixture played as the microphone (a person without one can still dictate, and a
// run without a display has a voice). The machine is asked when a take first needs a
// microphone, never at start-up, and asked again after an audio system that did not answer.
// The log says which is used.

#include <filesystem>
#include <memory>

#include "os/audio_input.h"
#include "os/sim/desktop.h"

namespace tq::os::linux_desktop {

// The English speech recording of the source tree (tests/fixtures).
std::filesystem::path default_fixture();

// An audio input that hands out `machine`'s default device until `machine` answers that it has
// none; from then on the WAV file `fixture` plays, once per recording at its own pace. Any
// other answer of the machine (it did not answer in time, its device cannot be had) is that
// take's error, and the next take asks again.
std::shared_ptr<AudioInput> dev_microphone(
    const std::filesystem::path& fixture = default_fixture(),
    std::shared_ptr<AudioInput> machine = sim::system_audio_input());

}  // namespace tq::os::linux_desktop
