#pragma once
// The simulated desktop's microphone: a scripted input device that plays a WAV file or generated
// samples, as a device of any rate, channel count and sample format, in real time or on an
// executor's (virtual) clock. Tests script its failures; a person without a microphone can
// dictate with it.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/executor.h"
#include "base/result.h"
#include "os/audio_input.h"

namespace tq::os::sim {

struct AudioScript {
  std::string device_name = "Scripted Input";
  // What the device announces and delivers. A format other than F32 and I16 can be announced
  // (to see it refused); it then delivers nothing.
  InputConfig config{16'000, 1, SampleFormat::I16, "i16"};
  // Interleaved samples; the span of the announced format is played.
  std::vector<float> f32;
  std::vector<std::int16_t> i16;
  // Frames per delivered buffer; 0 means 10 ms of frames. The last buffer may be shorter.
  std::size_t frames_per_buffer = 0;

  // A PCM WAV file of 16-bit integer or 32-bit float samples, at its own rate and channel count.
  static base::Result<AudioScript, std::string> from_wav_file(const std::filesystem::path& path);
};

// The step of a start that a scripted failure hits.
enum class StartStep { Device, Name, Config, Build, Play };

class ScriptedAudioInput final : public AudioInput,
                                 public std::enable_shared_from_this<ScriptedAudioInput> {
 public:
  // Without a clock the buffers come from a thread of their own at the device's pace; with one,
  // each buffer is a timer on it, so a test's virtual time plays the script.
  static std::shared_ptr<ScriptedAudioInput> create(AudioScript script,
                                                    base::Executor* clock = nullptr);

  base::Result<std::unique_ptr<InputDevice>, std::string> default_input_device() override;

  // The next start fails at `step` with `error` as the library's text (at Device the reason
  // there is no device, NO_DEFAULT_INPUT_DEVICE for none; an unreadable name at Name).
  void fail_next_start(StartStep step, std::optional<std::string> error = std::nullopt);
  // The next start throws inside the device, as a broken driver might.
  void throw_on_next_start();
  // The next stream build waits until release_start(); wait_until_held() returns once it waits.
  void hold_next_start();
  void wait_until_held();
  void release_start();

  // Blocks until `count` buffers have been delivered since the device was created.
  void wait_until_played(std::size_t count);

  int streams_opened() const;
  int streams_closed() const;
  // Blocks until `count` streams have been closed since the device was created.
  void wait_until_closed(int count);

 private:
  friend class ScriptedDevice;
  friend class ScriptedStream;
  friend struct ScriptedPlayer;
  ScriptedAudioInput(AudioScript script, base::Executor* clock)
      : script_(std::move(script)), clock_(clock) {}
  std::optional<std::pair<StartStep, std::string>> take_failure(StartStep step);
  void count_played();

  const AudioScript script_;
  base::Executor* const clock_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::pair<StartStep, std::string>> failure_;
  bool throw_next_ = false;
  bool hold_next_ = false;
  bool held_ = false;
  std::size_t played_ = 0;
  int opened_ = 0;
  int closed_ = 0;
};

}  // namespace tq::os::sim
