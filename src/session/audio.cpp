/*
 * Records the default microphone on a thread of its own and turns it into 16 kHz mono 16-bit
 * chunks and level samples. Recorder::start() spawns that thread and waits on a shared InitSlot
 * for its one report, up to INIT_LIMIT. After a good start the thread sleeps until the stop
 * promise is fulfilled or dropped, while the stream's callback feeds CaptureState, which mixes,
 * resamples, meters and sends each buffer. Unused samples and a fractional read position carry
 * over between buffers, so these must arrive in order and one at a time.
 */
#include "session/audio.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/files.h"
#include "base/log.h"
#include "base/thread_name.h"
#include "os/desktop.h"
#include "session/net.h"

namespace tq::audio {

namespace {

constexpr const char* kTarget = "talvo_quorl_client::audio";
// Room reserved up front to spare the audio callback early allocations; larger buffers still grow
// the vectors.
constexpr std::size_t kBufferRoom = 4'096;

// The one report of the microphone thread: success, an error text, or nothing because the thread
// ended without reporting.
struct InitSlot {
  enum class State { Waiting, Ready, Failed, Exited, TimedOut };
  std::mutex mutex;
  std::condition_variable changed;
  State state = State::Waiting;
  std::string error;

  void settle(State s, std::string text = {}) {
    {
      std::lock_guard lock(mutex);
      // The first outcome wins: a Ready that comes after TimedOut changes nothing, so the caller's
      // answer and the slot agree.
      if (state != State::Waiting) return;
      state = s;
      error = std::move(text);
    }
    // Notifying after the lock is released keeps the woken thread from blocking on it at once.
    changed.notify_all();
  }
};

// Makes sure the caller hears something: a reporter destroyed with its slot still in hand settles
// it as Exited, also when an exception unwinds the thread. A moved-from reporter has no slot and
// stays silent.
class InitReporter {
 public:
  explicit InitReporter(std::shared_ptr<InitSlot> slot) : slot_(std::move(slot)) {}
  InitReporter(InitReporter&&) noexcept = default;
  ~InitReporter() {
    if (slot_) slot_->settle(InitSlot::State::Exited);
  }
  // Taking the slot out keeps the destructor from reporting again. It also means that ready() and
  // fail() together may be called once at most, as a second call would go through a null pointer.
  void ready() { std::exchange(slot_, nullptr)->settle(InitSlot::State::Ready); }
  void fail(std::string error) {
    std::exchange(slot_, nullptr)->settle(InitSlot::State::Failed, std::move(error));
  }

 private:
  std::shared_ptr<InitSlot> slot_;
};

std::string rate_text(double rate) {
  std::ostringstream out;
  out << rate;
  return out.str();
}

// The senders travel with the thread until the stream's callback takes them; a start that fails
// drops them before reporting, so the session's chunk channel ends then too.
struct Outputs {
  base::Sender<Chunk> chunks;
  std::optional<base::Sender<LevelSample>> levels;
  std::shared_ptr<net::RecordingSink> capture;
  void release() {
    chunks = base::Sender<Chunk>();
    levels.reset();
    capture.reset();
  }
};

void run_microphone(os::AudioInput& input, Outputs& outputs, std::uint64_t take_id,
                    InitReporter& reporter, std::future<void>& stop) {
  auto fail = [&](std::string error) {
    outputs.release();
    reporter.fail(std::move(error));
  };

  // The audio system opens here, on this thread, within its own limit: a system that does not
  // answer costs this take its start, with the reason, and the next take tries again.
  auto found = input.default_input_device();
  if (!found) return fail(std::move(found.error()));
  std::unique_ptr<os::InputDevice> device = std::move(found).value();
  if (!device) return fail(os::NO_DEFAULT_INPUT_DEVICE);
  auto named = device->name();
  // A device without a readable name is still used; the name serves the log line alone.
  std::string name = named ? std::move(named).value() : std::string("<unknown>");
  auto config = device->default_input_config();
  if (!config) return fail("default input config: " + config.error());
  const os::InputConfig& cfg = config.value();
  TQ_INFO(kTarget, "mic input: device='" + name + "' format=" + cfg.format_name + " " +
                       rate_text(cfg.sample_rate) + " Hz " + std::to_string(cfg.channels) +
                       " ch -> 16k mono s16le");

  if (cfg.format != os::SampleFormat::F32 && cfg.format != os::SampleFormat::I16) {
    return fail("unsupported sample format: " + cfg.format_name);
  }
  // A rate of zero (or not a number) would never advance the resampler: the callback would spin.
  if (!(cfg.sample_rate > 0)) return fail("unsupported sample rate: " + rate_text(cfg.sample_rate));
  auto state = std::make_shared<CaptureState>(std::move(outputs.chunks), std::move(outputs.levels),
                                              take_id, cfg.sample_rate, std::max(cfg.channels, 1u),
                                              std::move(outputs.capture));
  // A moved-from optional still counts as holding a sender, so the outputs are emptied explicitly.
  // Failures below this line therefore report directly, without the `fail` helper.
  outputs.release();
  os::DataCallback on_data = [state](const os::InputBuffer& buffer) {
    // An exception must not escape into the audio system's own thread, so it ends here and
    // recording goes on with the next buffer.
    try {
      if (!buffer.f32.empty()) {
        state->process(buffer.f32);
      } else if (!buffer.i16.empty()) {
        state->process(buffer.i16);
      }
    } catch (...) {
      TQ_WARN(kTarget, "audio callback panicked; frame dropped");
    }
  };
  // From here the callback alone holds the capture state (and with it the senders).
  state.reset();
  os::ErrorCallback on_error = [](std::string_view error) {
    TQ_WARN(kTarget, "mic stream error: " + std::string(error));
  };
  auto stream = device->build_input_stream(cfg, std::move(on_data), std::move(on_error));
  if (!stream) return reporter.fail("build input stream: " + stream.error());
  if (auto played = stream.value()->play(); !played) {
    // The stream goes first, and its callback with the senders, so the chunk channel has ended by
    // the time the caller learns of the failure.
    stream.value().reset();
    return reporter.fail("play input stream: " + played.error());
  }
  TQ_INFO(kTarget, "mic stream playing");
  reporter.ready();

  // The wait ends when the promise is fulfilled and also when it is destroyed, so dropping the
  // promise is enough to stop the capture.
  stop.wait();
  stream.value().reset();
  TQ_INFO(kTarget, "mic capture stopped");
}

void microphone_thread(std::shared_ptr<os::AudioInput> input, Outputs outputs,
                       std::uint64_t take_id, InitReporter reporter, std::future<void> stop) {
  base::set_thread_name("talvo-quorl-mic");
  try {
    run_microphone(*input, outputs, take_id, reporter, stop);
  } catch (...) {
    // Unwinding closed any stream; the caller learns that the thread ended without a report.
    outputs.release();
  }
}

}  // namespace

float level_of(double magnitude) {
  // Maps -55 dB to 0 and -10 dB to 1, linearly between. A magnitude of 0.1 is -20 dB and gives 35
  // / 45, about 0.78. The floor keeps the logarithm away from zero: silence counts as -120 dB and
  // clamps to 0.
  double db = 20.0 * std::log10(std::max(magnitude, 0.000001));
  return static_cast<float>(std::clamp((db + 55.0) / 45.0, 0.0, 1.0));
}

// `step_` is how many input samples one output sample advances: 3 for a 48 kHz device, 2.75625 for
// 44.1 kHz.
CaptureState::CaptureState(base::Sender<Chunk> chunks,
                           std::optional<base::Sender<LevelSample>> levels, std::uint64_t take_id,
                           double input_rate, unsigned channels,
                           std::shared_ptr<net::RecordingSink> capture)
    : chunks_(std::move(chunks)),
      levels_(std::move(levels)),
      capture_(std::move(capture)),
      take_id_(take_id),
      step_(input_rate / OUTPUT_RATE),
      channels_(std::max(channels, 1u)) {
  mono_.reserve(kBufferRoom);
  output_.reserve(kBufferRoom);
  pending_levels_.reserve(16);
}

// Appends to `mono_` behind the samples the last resampling left over, so interpolation runs on
// across the buffer border.
template <class Sample>
void CaptureState::down_mix(std::span<const Sample> interleaved) {
  auto scaled = [](Sample s) {
    if constexpr (std::is_same_v<Sample, std::int16_t>) {
      // Brings 16-bit samples to the float range: -32768 becomes -1 and 16384 becomes 0.5.
      return static_cast<float>(s) * (1.0f / 32768.0f);
    } else {
      return s;
    }
  };
  if (channels_ == 1) {
    for (Sample s : interleaved) mono_.push_back(scaled(s));
    return;
  }
  // The division drops an incomplete last frame: 7 stereo samples give 3 frames.
  std::size_t frames = interleaved.size() / channels_;
  const float count = static_cast<float>(channels_);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (unsigned c = 0; c < channels_; ++c) sum += scaled(interleaved[f * channels_ + c]);
    // The mean, unlike the sum, cannot leave the range of its inputs: 0.5 and -0.1 give 0.2.
    mono_.push_back(sum / count);
  }
}

void CaptureState::process(std::span<const float> interleaved) {
  down_mix(interleaved);
  finish_buffer();
}

void CaptureState::process(std::span<const std::int16_t> interleaved) {
  down_mix(interleaved);
  finish_buffer();
}

// Resampling comes first because it fills both the output samples and, through meter(), the
// pending levels that the other two steps send.
void CaptureState::finish_buffer() {
  resample();
  send_levels();
  send_chunks();
}

// Interpolates linearly between neighbouring input samples, reading at `position_`, a fractional
// index into `mono_`. A position of 1.5 gives the mean of samples 1 and 2.
void CaptureState::resample() {
  for (;;) {
    auto i = static_cast<std::size_t>(position_);
    // The right-hand neighbour must exist too, so a position on the last sample waits for the next
    // buffer.
    if (i + 1 >= mono_.size()) break;
    double f = position_ - static_cast<double>(i);
    double x = (1.0 - f) * static_cast<double>(mono_[i]) + f * static_cast<double>(mono_[i + 1]);
    x = std::clamp(x, -1.0, 1.0);
    // Cuts towards zero, so 0.5 becomes 16383 and full scale is 32767 on either side.
    double scaled = std::trunc(x * 32767.0);
    auto v = static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
    output_.push_back(v);
    meter(v);
    position_ += step_;
  }
  // Drops the samples already passed and shifts the position to match. With 4 samples and a step
  // of 1.5, reading stops at 3.0: three samples go and the last stays at position 0. With 5
  // samples and a step of 3, it stops at 6: all five go, and the remaining 1 skips a sample of the
  // next buffer.
  std::size_t n = std::min(mono_.size(), static_cast<std::size_t>(position_));
  mono_.erase(mono_.begin(), mono_.begin() + static_cast<std::ptrdiff_t>(n));
  position_ -= static_cast<double>(n);
}

void CaptureState::meter(std::int16_t v) {
  double s = static_cast<double>(v) / 32768.0;
  sum_squares_ += s * s;
  ++window_count_;
  // The peak keeps its sign, so the level made from it tells which way the wave swung furthest.
  if (std::abs(s) > std::abs(peak_)) peak_ = s;
  if (window_count_ < LEVEL_WINDOW) return;

  // Counts finished windows in output samples, so a level is stamped with the end of its window in
  // audio time, not with the clock: 1,600 samples are 100 ms.
  produced_ += LEVEL_WINDOW;
  double rms = std::sqrt(sum_squares_ / static_cast<double>(LEVEL_WINDOW));
  // The level is computed from the size and the sign put back: a peak of -0.01 is -40 dB and gives
  // about -0.33.
  float peak_level = peak_ == 0.0 ? 0.0f : std::copysign(level_of(std::abs(peak_)), peak_);
  // One 16 kHz sample lasts exactly 62,500 ns.
  pending_levels_.push_back(LevelSample{std::chrono::nanoseconds(produced_ * 62'500), take_id_,
                                        level_of(rms), peak_level});
  sum_squares_ = 0.0;
  window_count_ = 0;
  peak_ = 0.0;
}

void CaptureState::send_levels() {
  if (levels_) {
    for (const LevelSample& level : pending_levels_) levels_->send(level);
  }
  // Cleared even when nobody takes levels, or the list would grow for the whole take.
  pending_levels_.clear();
}

void CaptureState::send_chunks() {
  // Samples short of a full chunk stay in `output_` and open the next one.
  while (output_.size() >= CHUNK_SAMPLES) {
    Chunk chunk(CHUNK_BYTES);
    for (std::size_t k = 0; k < CHUNK_SAMPLES; ++k) {
      // Writes the low byte first: -2 is 0xFFFE and goes out as FE, FF. The unsigned copy makes
      // the shift well defined for negative samples.
      auto u = static_cast<std::uint16_t>(output_[k]);
      chunk[2 * k] = static_cast<std::uint8_t>(u & 0xff);
      chunk[2 * k + 1] = static_cast<std::uint8_t>(u >> 8);
    }
    output_.erase(output_.begin(), output_.begin() + CHUNK_SAMPLES);
    // The recording copies the chunk before send() moves it away. While there is a recording, a
    // failed send is ignored and the take goes on being captured.
    if (capture_) capture_->append(chunk);
    if (!chunks_.send(std::move(chunk)) && !capture_) {
      // The session has gone and nothing records the take: what is converted from now on is
      // discarded, not kept.
      output_.clear();
      return;
    }
  }
}

base::Result<Recorder, std::string> Recorder::start(base::Sender<Chunk> chunks,
                                                    std::optional<base::Sender<LevelSample>> levels,
                                                    std::uint64_t take_id) {
  return start(std::move(chunks), std::move(levels), take_id, Options{});
}

base::Result<Recorder, std::string> Recorder::start(base::Sender<Chunk> chunks,
                                                    std::optional<base::Sender<LevelSample>> levels,
                                                    std::uint64_t take_id, Options options) {
  std::shared_ptr<os::AudioInput> input =
      options.input ? options.input : os::desktop().microphone.input();
  // The slot is shared because the thread or the timer may still settle it after this function has
  // returned.
  auto slot = std::make_shared<InitSlot>();
  std::promise<void> stop;

  // The limit counts from before the thread exists, so a test that sees the thread at work knows
  // the timer is already set.
  base::TimerId timer;
  // With a clock given, its timer supplies the timeout; without one, the wait below carries the
  // limit itself.
  if (options.clock) {
    timer =
        options.clock->post_after(INIT_LIMIT, [slot] { slot->settle(InitSlot::State::TimedOut); });
  }
  try {
    // Detached, so an audio system that hangs while opening cannot hold up the caller beyond the
    // limit.
    std::thread(microphone_thread, std::move(input),
                Outputs{std::move(chunks), std::move(levels), std::move(options.capture)}, take_id,
                InitReporter(slot), stop.get_future())
        .detach();
  } catch (const std::system_error& e) {
    if (options.clock) options.clock->cancel(timer);
    return base::err("spawn mic thread: " + base::errno_text(e.code().value()));
  }

  InitSlot::State state;
  std::string error;
  {
    std::unique_lock lock(slot->mutex);
    auto settled = [&] { return slot->state != InitSlot::State::Waiting; };
    if (options.clock) {
      // The predicate guards against spurious wake-ups and against a report that came before the
      // wait began.
      slot->changed.wait(lock, settled);
    } else if (!slot->changed.wait_for(lock, INIT_LIMIT, settled)) {
      // Set directly because the lock is already held; settle() would lock the same mutex again. A
      // later report then finds the slot decided.
      slot->state = InitSlot::State::TimedOut;
    }
    state = slot->state;
    error = slot->error;
  }
  if (options.clock) options.clock->cancel(timer);

  switch (state) {
    case InitSlot::State::Ready:
      // The promise moves into the Recorder, whose hold on it keeps the microphone thread running.
      return Recorder(std::move(stop));
    case InitSlot::State::Failed:
      return base::err(std::move(error));
    case InitSlot::State::Exited:
      return base::err(std::string("mic thread exited before init"));
    case InitSlot::State::TimedOut:
    case InitSlot::State::Waiting:
      break;
  }
  // Dropping `stop` here makes a thread that finishes opening its stream later stop at once.
  return base::err(std::string("mic init timed out after 5s"));
}

}  // namespace tq::audio
