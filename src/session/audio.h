#pragma once
// Microphone capture: the thread "talvo-quorl-mic" owns the default input's stream; its callback
// turns whatever the device delivers into 16 kHz mono signed 16-bit PCM in 3,200-byte chunks for
// the session, and meters the loudness for the capsule. The controller starts it with
// Recorder::start and ends it by dropping the Recorder.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/executor.h"
#include "base/result.h"
#include "os/audio_input.h"
#include "os/desktop.h"
#include "session/level_sample.h"

namespace tq::net {
class RecordingSink;
}

namespace tq::audio {

// 100 ms of 16 kHz mono signed 16-bit little-endian samples.
using Chunk = std::vector<std::uint8_t>;

inline constexpr double OUTPUT_RATE = 16'000.0;
inline constexpr std::size_t CHUNK_SAMPLES = 1'600;
inline constexpr std::size_t CHUNK_BYTES = 2 * CHUNK_SAMPLES;
inline constexpr std::size_t LEVEL_WINDOW = 533;
inline constexpr std::chrono::seconds INIT_LIMIT{5};

// The state of one capture, owned by the stream's data callback: down-mix, linear resampling to
// 16 kHz that runs on across buffers without a seam, the level meter, and the cutting into
// chunks. Runs on the audio system's real-time thread: it reuses its buffers and waits only for
// the take's recording, whose lock is held for one append or one copy.
class CaptureState {
 public:
  // Every chunk goes into `capture`, when there is one, before it is sent: the take's recording
  // is what the microphone delivered, whether or not the session still takes it.
  CaptureState(base::Sender<Chunk> chunks, std::optional<base::Sender<LevelSample>> levels,
               std::uint64_t take_id, double input_rate, unsigned channels,
               std::shared_ptr<net::RecordingSink> capture = nullptr);

  void process(std::span<const float> interleaved);
  void process(std::span<const std::int16_t> interleaved);
  // 16 kHz samples converted and not yet sent.
  std::size_t buffered_samples() const { return output_.size(); }

 private:
  template <class Sample>
  void down_mix(std::span<const Sample> interleaved);
  void finish_buffer();
  void resample();
  void meter(std::int16_t v);
  void send_levels();
  void send_chunks();

  base::Sender<Chunk> chunks_;
  std::optional<base::Sender<LevelSample>> levels_;
  std::shared_ptr<net::RecordingSink> capture_;
  std::vector<float> mono_;
  std::vector<std::int16_t> output_;
  std::vector<LevelSample> pending_levels_;
  std::uint64_t take_id_;
  double step_;
  unsigned channels_;
  double position_ = 0.0;
  double sum_squares_ = 0.0;
  std::size_t window_count_ = 0;
  double peak_ = 0.0;
  std::uint64_t produced_ = 0;
};

// The level of an RMS or peak magnitude (0 to 1 of full scale) on the meter's decibel scale.
float level_of(double magnitude);

class Recorder {
 public:
  struct Options {
    // None: os::desktop().microphone.input().
    std::shared_ptr<os::AudioInput> input;
    // Where the start limit runs out: a timer on this executor, or the real clock when none.
    base::Executor* clock = nullptr;
    // The take's recording: every chunk, also those the session no longer takes.
    std::shared_ptr<net::RecordingSink> capture;
  };

  // Blocks until the microphone thread reports, at most INIT_LIMIT. The error is one of the
  // texts the controller shows on its microphone-start card.
  static base::Result<Recorder, std::string> start(base::Sender<Chunk> chunks,
                                                   std::optional<base::Sender<LevelSample>> levels,
                                                   std::uint64_t take_id);
  static base::Result<Recorder, std::string> start(base::Sender<Chunk> chunks,
                                                   std::optional<base::Sender<LevelSample>> levels,
                                                   std::uint64_t take_id, Options options);

  Recorder(Recorder&&) noexcept = default;
  Recorder& operator=(Recorder&&) noexcept = default;

 private:
  explicit Recorder(std::promise<void> stop) : stop_(std::move(stop)) {}
  // Never fulfilled: dropping it is what tells the microphone thread to stop.
  std::promise<void> stop_;
};

}  // namespace tq::audio
