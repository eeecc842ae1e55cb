/*
 * Plays a scripted recording as if a microphone had picked it up, and selects the audio input the
 * program sees. Opening leads from ScriptedAudioInput to a device to a stream, and a test can make
 * a step on that way fail, throw or wait. A playing stream hands slices of the script to the data
 * callback, timed by an executor if one was given and by its own thread otherwise. Where two locks
 * nest, the player's is taken before the device's.
 */
#include "os/sim/audio_input.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "base/files.h"
#include "base/thread_name.h"
#include "os/sim/desktop.h"
#include "os/sim/host.h"
#include "os/sim/world.h"

namespace tq::os {

std::shared_ptr<AudioInput> sim::audio_input() {
  if (auto selected = sim::world().selected_audio_input()) return selected;
  return system_audio_input();
}

std::shared_ptr<AudioInput> sim::system_audio_input() { return sim::world().host()->microphone(); }

void sim::set_audio_input(std::shared_ptr<AudioInput> input) {
  sim::world().set_audio_input(std::move(input));
}

}  // namespace tq::os

namespace tq::os::sim {

namespace {

// Built from the highest byte down, whatever the machine's own byte order: 44 AC 00 00 gives
// 0xAC44, which is 44100. The caller makes sure that four bytes remain.
std::uint32_t le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

std::uint16_t le16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}

}  // namespace

// What one open stream plays, shared with the timers or the thread that deliver its buffers.
struct ScriptedPlayer {
  std::mutex mutex;
  std::condition_variable wake;
  bool closed = false;
  DataCallback on_data;
  ErrorCallback on_error;
  const AudioScript* script = nullptr;
  // Valid while the stream is open: the stream holds the device.
  ScriptedAudioInput* owner = nullptr;
  std::size_t frames_per_buffer = 0;
  std::size_t next_frame = 0;
  std::size_t buffers_delivered = 0;

  // Channels count as at least 1 to keep the division defined. An incomplete last frame is left
  // out: 5 stereo samples make 2 frames. The format Other yields 0, so such a stream ends without
  // a callback.
  std::size_t total_frames() const {
    unsigned channels = std::max(script->config.channels, 1u);
    switch (script->config.format) {
      case SampleFormat::F32:
        return script->f32.size() / channels;
      case SampleFormat::I16:
        return script->i16.size() / channels;
      case SampleFormat::Other:
        break;
    }
    return 0;
  }

  // Plays the next buffer into the callback; false once closed or at the end of the script.
  bool deliver_next() {
    // Held through on_data, so once the destructor has set `closed` no data callback is running
    // and none will start. In return on_data must not destroy its own stream, which needs this
    // lock.
    std::lock_guard lock(mutex);
    if (closed) return false;
    std::size_t total = total_frames();
    if (next_frame >= total) return false;
    // The last buffer holds just the remainder: 1000 frames in buffers of 480 come as 480, 480 and
    // 40.
    std::size_t frames = std::min(frames_per_buffer, total - next_frame);
    unsigned channels = std::max(script->config.channels, 1u);
    InputBuffer buffer;
    if (script->config.format == SampleFormat::F32) {
      buffer.f32 = {script->f32.data() + next_frame * channels, frames * channels};
    } else {
      buffer.i16 = {script->i16.data() + next_frame * channels, frames * channels};
    }
    next_frame += frames;
    ++buffers_delivered;
    on_data(buffer);
    owner->count_played();
    return next_frame < total;
  }

  // Measured from the start of playback, not from the previous buffer, so delays do not add up.
  // With 480 frames at 48000 Hz the first buffer is due at 10 ms and the third at 30 ms, even if
  // that one is shorter.
  base::Duration due_after(std::size_t buffers) const {
    double secs = static_cast<double>(buffers * frames_per_buffer) / script->config.sample_rate;
    return std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(secs));
  }
};

class ScriptedStream final : public InputStream {
 public:
  ScriptedStream(std::shared_ptr<ScriptedAudioInput> owner, std::shared_ptr<ScriptedPlayer> player)
      : owner_(std::move(owner)), player_(std::move(player)) {}

  ~ScriptedStream() override {
    DataCallback on_data;
    ErrorCallback on_error;
    {
      // Closing comes first: a timer already posted on the clock still holds the player, and finds
      // `closed` set when it fires.
      std::lock_guard lock(player_->mutex);
      player_->closed = true;
      on_data = std::move(player_->on_data);
      on_error = std::move(player_->on_error);
    }
    player_->wake.notify_all();
    // The thread reads the script through plain pointers into the device, so it has to end before
    // owner_ is let go.
    if (thread_.joinable()) thread_.join();
    // Released outside the lock, as a real stream releases its callbacks once closed.
    on_data = nullptr;
    on_error = nullptr;
    {
      // Raised last, so whoever returns from wait_until_closed knows that the callbacks are
      // already released.
      std::lock_guard lock(owner_->mutex_);
      ++owner_->closed_;
    }
    owner_->changed_.notify_all();
  }

  // Call it once per stream: in real time a second call would assign over a thread not yet joined,
  // which ends the program.
  base::Result<void, std::string> play() override {
    if (auto failure = owner_->take_failure(StartStep::Play)) return base::err(failure->second);
    if (base::Executor* clock = owner_->clock_) {
      schedule(clock, clock->now(), player_, 1);
    } else {
      thread_ = std::thread([player = player_] { play_in_real_time(player); });
    }
    return {};
  }

 private:
  static void schedule(base::Executor* clock, base::TimePoint start,
                       std::shared_ptr<ScriptedPlayer> player, std::size_t buffer) {
    // Only one timer is pending at a time, and each posts its successor while frames are left. The
    // wait is worked out from the current time, so a late timer shortens the next one.
    base::Duration wait = start + player->due_after(buffer) - clock->now();
    clock->post_after(wait, [clock, start, player, buffer] {
      if (player->deliver_next()) schedule(clock, start, player, buffer + 1);
    });
  }

  static void play_in_real_time(const std::shared_ptr<ScriptedPlayer>& player) {
    base::set_thread_name("talvo-quorl-sim-audio");
    auto start = std::chrono::steady_clock::now();
    for (std::size_t buffer = 1;; ++buffer) {
      {
        std::unique_lock lock(player->mutex);
        auto due = start + player->due_after(buffer);
        // True means closed, false that the buffer is due. The lock is released before
        // deliver_next, which takes it again.
        if (player->wake.wait_until(lock, due, [&] { return player->closed; })) return;
      }
      if (!player->deliver_next()) return;
    }
  }

  std::shared_ptr<ScriptedAudioInput> owner_;
  std::shared_ptr<ScriptedPlayer> player_;
  std::thread thread_;
};

class ScriptedDevice final : public InputDevice {
 public:
  explicit ScriptedDevice(std::shared_ptr<ScriptedAudioInput> owner) : owner_(std::move(owner)) {}

  base::Result<std::string, std::string> name() override {
    if (auto failure = owner_->take_failure(StartStep::Name)) return base::err(failure->second);
    return owner_->script_.device_name;
  }

  base::Result<InputConfig, std::string> default_input_config() override {
    if (auto failure = owner_->take_failure(StartStep::Config)) return base::err(failure->second);
    return owner_->script_.config;
  }

  base::Result<std::unique_ptr<InputStream>, std::string> build_input_stream(
      const InputConfig& config, DataCallback on_data, ErrorCallback on_error) override {
    {
      std::unique_lock lock(owner_->mutex_);
      // The hold comes before the failure test, so a test can still inject a Build failure while
      // the start is waiting. The wait gives up the device's lock, which release_start needs.
      if (owner_->hold_next_) {
        owner_->hold_next_ = false;
        owner_->held_ = true;
        owner_->changed_.notify_all();
        owner_->changed_.wait(lock, [&] { return !owner_->held_; });
      }
    }
    if (auto failure = owner_->take_failure(StartStep::Build)) return base::err(failure->second);
    auto player = std::make_shared<ScriptedPlayer>();
    player->on_data = std::move(on_data);
    player->on_error = std::move(on_error);
    player->script = &owner_->script_;
    player->owner = owner_.get();
    std::size_t frames = owner_->script_.frames_per_buffer;
    // With no size given a buffer lasts a hundredth of a second, such as 480 frames at 48000 Hz.
    // It has at least 1 frame, since with 0 playback would never advance.
    if (frames == 0)
      frames = std::max<std::size_t>(1, static_cast<std::size_t>(config.sample_rate / 100));
    player->frames_per_buffer = frames;
    {
      std::lock_guard lock(owner_->mutex_);
      ++owner_->opened_;
    }
    return std::unique_ptr<InputStream>(
        std::make_unique<ScriptedStream>(owner_, std::move(player)));
  }

 private:
  std::shared_ptr<ScriptedAudioInput> owner_;
};

base::Result<AudioScript, std::string> AudioScript::from_wav_file(
    const std::filesystem::path& path) {
  auto read = base::read_file(path);
  if (!read) return base::err(read.error());
  const std::string& b = read.value();
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) {
    return base::err(std::string("not a RIFF WAVE file"));
  }
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  std::optional<std::pair<std::size_t, std::size_t>> data;
  // The fmt and data chunks may come in either order: only the position of the data is noted here,
  // and the samples are decoded after the loop.
  for (std::size_t at = 12; at + 8 <= b.size();) {
    std::string id = b.substr(at, 4);
    std::size_t size = le32(b, at + 4);
    std::size_t body = at + 8;
    // A size that runs past the end is cut to what the file holds, so later reads stay inside the
    // buffer.
    if (size > b.size() - body) size = b.size() - body;
    if (id == "fmt " && size >= 16) {
      format = le16(b, body);
      channels = le16(b, body + 2);
      rate = le32(b, body + 4);
      bits = le16(b, body + 14);
      // WAVE_FORMAT_EXTENSIBLE carries the real format in its sub-format's first two bytes.
      if (format == 0xfffe && size >= 26) format = le16(b, body + 24);
    } else if (id == "data") {
      data.emplace(body, size);
    }
    // A chunk of odd size is followed by a padding byte: one at 12 with 5 bytes of content has its
    // body at 20, and the next chunk starts at 26.
    at = body + size + (size & 1);
  }
  if (!data || channels == 0 || rate == 0) return base::err(std::string("no fmt or data chunk"));

  AudioScript script;
  script.device_name = path.filename().string();
  script.config.sample_rate = rate;
  script.config.channels = channels;
  const char* samples = b.data() + data->first;
  if (format == 1 && bits == 16) {
    script.config.format = SampleFormat::I16;
    script.config.format_name = "i16";
    // An odd trailing byte is dropped: 7 bytes make 3 samples. The copy goes by bytes because the
    // data may start at an address not aligned for a sample.
    script.i16.resize(data->second / 2);
    std::memcpy(script.i16.data(), samples, script.i16.size() * 2);
  } else if (format == 3 && bits == 32) {
    script.config.format = SampleFormat::F32;
    script.config.format_name = "f32";
    script.f32.resize(data->second / 4);
    std::memcpy(script.f32.data(), samples, script.f32.size() * 4);
  } else {
    return base::err("unsupported WAV format " + std::to_string(format) + " with " +
                     std::to_string(bits) + " bits");
  }
  return script;
}

// The object must live in a shared_ptr, as default_input_device calls shared_from_this. A null
// clock selects real-time playback.
std::shared_ptr<ScriptedAudioInput> ScriptedAudioInput::create(AudioScript script,
                                                               base::Executor* clock) {
  return std::shared_ptr<ScriptedAudioInput>(new ScriptedAudioInput(std::move(script), clock));
}

base::Result<std::unique_ptr<InputDevice>, std::string> ScriptedAudioInput::default_input_device() {
  {
    std::lock_guard lock(mutex_);
    if (throw_next_) {
      // Cleared before the throw, so the start after this one goes ahead.
      throw_next_ = false;
      throw std::runtime_error("scripted device failure");
    }
  }
  if (auto failure = take_failure(StartStep::Device)) return base::err(failure->second);
  return std::unique_ptr<InputDevice>(std::make_unique<ScriptedDevice>(shared_from_this()));
}

std::optional<std::pair<StartStep, std::string>> ScriptedAudioInput::take_failure(StartStep step) {
  std::lock_guard lock(mutex_);
  // Another step leaves the failure in place: one meant for Build survives Device, Name and
  // Config. The matching step removes it, so it strikes once.
  if (!failure_ || failure_->first != step) return std::nullopt;
  return std::exchange(failure_, std::nullopt);
}

void ScriptedAudioInput::fail_next_start(StartStep step, std::optional<std::string> error) {
  if (!error) error = step == StartStep::Device ? NO_DEFAULT_INPUT_DEVICE : "scripted failure";
  std::lock_guard lock(mutex_);
  failure_.emplace(step, std::move(*error));
}

void ScriptedAudioInput::throw_on_next_start() {
  std::lock_guard lock(mutex_);
  throw_next_ = true;
}

// The held start blocks its thread, so it has to run on another one than the test's:
// hold_next_start, start, wait_until_held, release_start.
void ScriptedAudioInput::hold_next_start() {
  std::lock_guard lock(mutex_);
  hold_next_ = true;
}

void ScriptedAudioInput::wait_until_held() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return held_; });
}

void ScriptedAudioInput::release_start() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  changed_.notify_all();
}

void ScriptedAudioInput::count_played() {
  {
    std::lock_guard lock(mutex_);
    ++played_;
  }
  // Waiters for the hold, the buffers and the closing share this condition variable, so waking
  // just one could pick the wrong one.
  changed_.notify_all();
}

// The count runs over all the device's streams and includes buffers played before this call.
void ScriptedAudioInput::wait_until_played(std::size_t count) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return played_ >= count; });
}

int ScriptedAudioInput::streams_opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

int ScriptedAudioInput::streams_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void ScriptedAudioInput::wait_until_closed(int count) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return closed_ >= count; });
}

}  // namespace tq::os::sim
