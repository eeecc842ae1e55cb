#pragma once
// The system's audio input as the microphone capture uses it: the default input device, its
// default configuration, and an input stream that hands each buffer of interleaved samples to a
// callback on the audio system's own thread. Failures carry the audio library's own error text.
// Nothing here is opened before the first call: a program that never records never touches the
// audio system.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "os/privacy.h"

namespace tq::os {

enum class SampleFormat { F32, I16, Other };

struct InputConfig {
  double sample_rate = 0;
  unsigned channels = 0;
  SampleFormat format = SampleFormat::F32;
  // "f32", "i16", or the system's name of another format.
  std::string format_name;
};

// One buffer as delivered: interleaved samples in the stream's format; the other span is empty.
struct InputBuffer {
  std::span<const float> f32;
  std::span<const std::int16_t> i16;
};

// Both run on the audio system's thread. The data callback must not wait and must not throw.
using DataCallback = std::function<void(const InputBuffer&)>;
using ErrorCallback = std::function<void(std::string_view)>;

// An open input stream. Dropping it closes the stream; once that returns, the callbacks have been
// released and never run again.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual base::Result<void, std::string> play() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual base::Result<std::string, std::string> name() = 0;
  virtual base::Result<InputConfig, std::string> default_input_config() = 0;
  // A stream with the configuration's rate and channel count and the system's default buffer
  // size, delivering samples in the configuration's format.
  virtual base::Result<std::unique_ptr<InputStream>, std::string> build_input_stream(
      const InputConfig& config, DataCallback on_data, ErrorCallback on_error) = 0;
};

// Why no default input device could be had; the texts the microphone-start card shows.
inline constexpr const char* NO_DEFAULT_INPUT_DEVICE = "no default input device";
inline constexpr const char* AUDIO_SYSTEM_NOT_ANSWERING = "audio system not answering";

class AudioInput {
 public:
  virtual ~AudioInput() = default;
  // The device, or why there is none: NO_DEFAULT_INPUT_DEVICE, AUDIO_SYSTEM_NOT_ANSWERING when
  // the audio system did not answer within its limit, or the audio library's text for a device
  // that is there but cannot be had. Blocks the calling thread at most for that limit.
  virtual base::Result<std::unique_ptr<InputDevice>, std::string> default_input_device() = 0;
};

struct MicrophonePart {
  // The machine's own audio input (ALSA on Linux).
  std::shared_ptr<AudioInput> (*system_input)();
  // The input the microphone capture uses: the machine's own unless another was set (the
  // simulated desktop's scripted device, for tests and for trying the program without one).
  std::shared_ptr<AudioInput> (*input)();
  // None restores the machine's own input.
  void (*set_input)(std::shared_ptr<AudioInput> input);
  // The system's answer for the microphone's permission (os/privacy.h).
  AudioAuthorization (*authorization_status)();
  // Shows the system's request when the status is not determined; `completion` then runs once,
  // on another thread, with the answer (at once with the standing answer otherwise).
  void (*request_access)(std::function<void(bool granted)> completion);
};

}  // namespace tq::os
