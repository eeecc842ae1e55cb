#pragma once
// The machine's audio input on Linux: ALSA's default capture device through ALSA's own library,
// and no other audio system (where PulseAudio or PipeWire runs, ALSA's default device reaches it
// through their ALSA plugin). The device is opened on a thread of its own with a time limit, so
// an audio system that does not answer costs one take, never its caller.

#include <chrono>
#include <memory>
#include <string>

#include "os/audio_input.h"

namespace tq::os::alsa {

// What a device offers on its capture side.
struct DeviceFormats {
  unsigned min_channels = 1;
  unsigned max_channels = 1;
  // The device's own rate where it has one, else the one it offers nearest to 48 kHz (the rate
  // ALSA's shared devices and the sound servers run at).
  double default_rate = 0;
  bool offers_i16 = false;
  bool offers_f32 = false;
  // ALSA's name of a format it offers, for a device that offers neither of those.
  std::string other_format;
};

// What a capture asks of the device: one channel, or two where it offers no mono (its fewest
// where it offers neither), at its default rate, in 16-bit where offered and else 32-bit float.
// The capture's down-mix and resampler make 16 kHz mono of whatever that is.
InputConfig choose_input_config(const DeviceFormats& formats);

struct Options {
  std::string device = "default";
  // ALSA configuration text used in place of the system's; tests script their devices with it.
  std::string configuration;
  // How long default_input_device waits for the device to open before it gives up on this
  // call; the opening goes on, and a later call waits for it again.
  std::chrono::milliseconds open_limit{3'000};
};

std::shared_ptr<AudioInput> open_alsa_input(Options options = {});

}  // namespace tq::os::alsa
