/*
 * Records from an ALSA capture device by passing one device handle along a chain of owners. A
 * detached thread opens the device and leaves it in a shared Opening; the caller waiting there
 * wraps it in an AlsaDevice, which proposes a config and, when a stream is built, gives the handle
 * up to an AlsaStream. play() then starts the device and a capture thread, which reads periods and
 * hands them to the data callback until the stream is destroyed. Failures come back as error texts
 * in results, and from the capture thread through the error callback.
 */
#include "os/linux/alsa_input.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/thread_name.h"

namespace tq::os::alsa {

namespace {

constexpr const char* kTarget = "talvo_quorl_client::audio";
// Short enough that the first samples reach the level meter at its pace, long enough that a
// loaded machine does not overrun the device.
constexpr unsigned kPeriodMicros = 20'000;
// Ten periods: at 48 kHz a period is 960 frames and the buffer 9600, so the capture thread can
// fall about 200 ms behind before samples are lost.
constexpr unsigned kBufferMicros = 200'000;
// How often the capture thread looks at its stop flag when the device delivers nothing.
constexpr int kPollMillis = 500;

// ALSA prints its probing of absent cards straight to stderr; the lines go to the debug log.
void to_debug_log(const char* file, int line, const char* function, int err, const char* fmt, ...) {
  // A longer message is cut to 511 characters and its terminating null.
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  TQ_DEBUG(kTarget, "alsa: " + std::string(text),
           {{"at", std::string(file ? file : "?") + ":" + std::to_string(line)},
            {"function", function ? function : "?"},
            {"error", err}});
}

void route_library_messages() {
  // The handler is global to the library while each opening runs on a thread of its own, so it is
  // installed once under a flag.
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&to_debug_log); });
}

std::string error_text(int error) { return snd_strerror(error); }

// The handle has one owner at a time, moving from open_device through Opening and AlsaDevice to
// AlsaStream; whichever holds it last closes it.
struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const {
    if (pcm) snd_pcm_close(pcm);
  }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct ConfigFree {
  void operator()(snd_config_t* config) const {
    if (config) snd_config_delete(config);
  }
};

// Owns ALSA's opaque parameter set, which has to be allocated and freed by the library. It cannot
// be copied, since two owners would free the same set twice.
struct HwParams {
  HwParams() { snd_pcm_hw_params_malloc(&p); }
  ~HwParams() { snd_pcm_hw_params_free(p); }
  HwParams(const HwParams&) = delete;
  HwParams& operator=(const HwParams&) = delete;
  snd_pcm_hw_params_t* p = nullptr;
};

// One opening of the device: what the opening thread found, for whoever still waits for it.
struct Opening {
  // Guards the fields below from the moment the opening thread runs.
  std::mutex mutex;
  std::condition_variable done_changed;
  // Turns true once and never back; an Opening that is done takes no new waiters.
  bool done = false;
  // The calls still waiting for the result. At zero, open_device closes the device instead of
  // leaving it here.
  int waiting = 0;
  Pcm pcm;
  std::string name;
  base::Result<DeviceFormats, std::string> formats = base::err(std::string());
  std::string error;
};

// Queries the full range of what the device can do without configuring it: the parameter set is
// local, and build_input_stream later starts from a fresh one.
base::Result<DeviceFormats, std::string> read_formats(snd_pcm_t* pcm) {
  HwParams hw;
  if (int e = snd_pcm_hw_params_any(pcm, hw.p); e < 0) return base::err(error_text(e));
  DeviceFormats formats;
  snd_pcm_hw_params_get_channels_min(hw.p, &formats.min_channels);
  snd_pcm_hw_params_get_channels_max(hw.p, &formats.max_channels);
  formats.offers_i16 = snd_pcm_hw_params_test_format(pcm, hw.p, SND_PCM_FORMAT_S16) == 0;
  formats.offers_f32 = snd_pcm_hw_params_test_format(pcm, hw.p, SND_PCM_FORMAT_FLOAT) == 0;
  if (!formats.offers_i16 && !formats.offers_f32) {
    for (int f = 0; f <= SND_PCM_FORMAT_LAST; ++f) {
      auto format = static_cast<snd_pcm_format_t>(f);
      if (snd_pcm_hw_params_test_format(pcm, hw.p, format) == 0) {
        formats.other_format = snd_pcm_format_name(format);
        break;
      }
    }
  }
  // ALSA finds the device's own rate for a fixed-rate device, and the nearest one otherwise.
  unsigned rate = 48'000;
  int dir = 0;
  // This narrows the set to a single rate, so it comes after the channel and format queries. A
  // device fixed at 44100 Hz turns the 48000 asked for into 44100.
  if (int e = snd_pcm_hw_params_set_rate_near(pcm, hw.p, &rate, &dir); e < 0) {
    return base::err(error_text(e));
  }
  formats.default_rate = rate;
  return formats;
}

// Prefers the sound card's name, then the PCM's own, and last the name the device was opened by,
// which serves when there is no card behind it or the info cannot be read.
std::string device_name(snd_pcm_t* pcm) {
  snd_pcm_info_t* info = nullptr;
  snd_pcm_info_malloc(&info);
  std::string name;
  if (snd_pcm_info(pcm, info) == 0) {
    int card = snd_pcm_info_get_card(info);
    char* card_name = nullptr;
    if (card >= 0 && snd_card_get_name(card, &card_name) == 0 && card_name) {
      name = card_name;
      // ALSA allocates the card name for the caller, who has to free it.
      std::free(card_name);
    }
    const char* pcm_name = snd_pcm_info_get_name(info);
    if (name.empty() && pcm_name) name = pcm_name;
  }
  snd_pcm_info_free(info);
  if (name.empty()) name = snd_pcm_name(pcm);
  return name;
}

// On the opening thread: may block for as long as the audio system takes.
void open_device(const Options& options, Opening& opening) {
  route_library_messages();
  snd_pcm_t* raw = nullptr;
  int e = 0;
  if (options.configuration.empty()) {
    // Non-blocking mode makes later reads return -EAGAIN when no samples are there, so the capture
    // thread waits only in poll, where it can be woken.
    e = snd_pcm_open(&raw, options.device.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  } else {
    snd_config_t* top = nullptr;
    snd_input_t* in = nullptr;
    e = snd_config_top(&top);
    // Takes ownership before the text is parsed, so the tree is freed on failure too, and only
    // after the open below has used it.
    std::unique_ptr<snd_config_t, ConfigFree> config(top);
    if (e >= 0)
      e = snd_input_buffer_open(&in, options.configuration.data(),
                                static_cast<ssize_t>(options.configuration.size()));
    if (e >= 0) {
      e = snd_config_load(top, in);
      snd_input_close(in);
    }
    if (e >= 0) {
      e = snd_pcm_open_lconf(&raw, options.device.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK,
                             top);
    }
  }
  Pcm pcm(raw);
  std::string error;
  std::string name;
  auto formats = base::Result<DeviceFormats, std::string>(base::err(std::string()));
  // For example, -ENOENT gives the text for a missing microphone, while -EBUSY gives "Device
  // unavailable: " and ALSA's own words for it.
  if (e < 0) {
    // No card, or no device of that name: the machine has no microphone to offer.
    error = (e == -ENOENT || e == -ENODEV || e == -ENXIO) ? std::string(NO_DEFAULT_INPUT_DEVICE)
                                                          : "Device unavailable: " + error_text(e);
  } else {
    name = device_name(pcm.get());
    formats = read_formats(pcm.get());
  }

  // The lock is declared after pcm and so is released before it on the early return below: an
  // unwanted device is closed without holding the mutex.
  std::lock_guard lock(opening.mutex);
  opening.done = true;
  // Whoever waited has given up: the device is not kept open for nobody.
  if (opening.waiting == 0) return;
  opening.pcm = std::move(pcm);
  opening.name = std::move(name);
  opening.formats = std::move(formats);
  opening.error = std::move(error);
  opening.done_changed.notify_all();
}

struct Callbacks {
  DataCallback on_data;
  ErrorCallback on_error;
};

class AlsaStream final : public InputStream {
 public:
  // A period of zero is raised to one frame, so each read asks for something. If the eventfd
  // cannot be made, wake_ is negative and play() reports it.
  AlsaStream(Pcm pcm, InputConfig config, snd_pcm_uframes_t period, Callbacks callbacks)
      : pcm_(std::move(pcm)),
        config_(std::move(config)),
        period_(std::max<snd_pcm_uframes_t>(period, 1)),
        callbacks_(std::move(callbacks)),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  // The order matters: the eventfd ends a poll at once rather than after up to 500 ms, the join
  // ensures that nobody still uses the handle, and only then are the device and the eventfd
  // closed. It must not run inside one of the stream's own callbacks, because a thread cannot join
  // itself.
  ~AlsaStream() override {
    stop_.store(true);
    if (wake_ >= 0) {
      std::uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    pcm_.reset();
    if (wake_ >= 0) ::close(wake_);
    // Closed: nothing calls back any more, so the callbacks (and what they hold) can go.
    callbacks_ = {};
  }

  base::Result<void, std::string> play() override {
    if (wake_ < 0) return base::err("eventfd: " + std::system_category().message(errno));
    // The device is started before the thread because the thread polls first, and a device that is
    // not running delivers nothing to wake it.
    if (int e = snd_pcm_start(pcm_.get()); e < 0) return base::err(error_text(e));
    try {
      thread_ = std::thread([this] { capture(); });
    } catch (const std::system_error& e) {
      return base::err(std::string(e.what()));
    }
    return {};
  }

 private:
  void report(const std::string& error) {
    try {
      callbacks_.on_error(error);
    } catch (...) {
    }
  }

  // Reads one period at a time and hands it on; the capture's callback never throws, and an
  // error of the device is reported and, where ALSA can recover from it, survived.
  void capture() {
    base::set_thread_name("talvo-quorl-capture");
    const bool i16 = config_.format == SampleFormat::I16;
    // Samples, not frames: a period of 960 frames in stereo needs room for 1920. Only the buffer
    // of the chosen format gets any size.
    const std::size_t samples = period_ * config_.channels;
    std::vector<std::int16_t> i16_buffer(i16 ? samples : 0);
    std::vector<float> f32_buffer(i16 ? 0 : samples);
    int count = std::max(snd_pcm_poll_descriptors_count(pcm_.get()), 0);
    std::vector<pollfd> fds(static_cast<std::size_t>(count) + 1);
    count =
        std::max(snd_pcm_poll_descriptors(pcm_.get(), fds.data(), static_cast<unsigned>(count)), 0);
    // The eventfd takes the slot right after the descriptors ALSA filled in, so the poll below
    // covers both with count + 1 entries.
    fds[static_cast<std::size_t>(count)] = pollfd{wake_, POLLIN, 0};

    while (!stop_.load()) {
      // A timeout or an interrupted poll just goes back to the stop flag.
      if (::poll(fds.data(), static_cast<nfds_t>(count + 1), kPollMillis) <= 0) continue;
      if (stop_.load()) break;
      unsigned short revents = 0;
      // ALSA translates the raw events, since a plugin's descriptors need not signal readable
      // samples as POLLIN themselves.
      snd_pcm_poll_descriptors_revents(pcm_.get(), fds.data(), static_cast<unsigned>(count),
                                       &revents);
      if (!(revents & (POLLIN | POLLERR))) continue;
      void* into = i16 ? static_cast<void*>(i16_buffer.data()) : f32_buffer.data();
      snd_pcm_sframes_t got = snd_pcm_readi(pcm_.get(), into, period_);
      if (got == -EAGAIN) continue;
      if (got < 0) {
        report(got == -EPIPE      ? "input overrun: samples were lost"
               : got == -ESTRPIPE ? "the device was suspended"
                                  : error_text(static_cast<int>(got)));
        // Overruns, suspends and interrupted calls can be recovered; any other error comes back
        // unchanged, and so ends the capture below.
        int e = snd_pcm_recover(pcm_.get(), static_cast<int>(got), 1);
        // A capture recovered from an overrun is prepared again, and must be started again.
        if (e >= 0 && snd_pcm_state(pcm_.get()) == SND_PCM_STATE_PREPARED) {
          e = snd_pcm_start(pcm_.get());
        }
        if (e < 0) {
          report("the input stream was stopped by the audio system: " + error_text(e));
          return;
        }
        continue;
      }
      // A read may return less than a period: 480 stereo frames make 960 samples, and only those
      // are handed on.
      const auto n = static_cast<std::size_t>(got) * config_.channels;
      InputBuffer buffer;
      if (i16) {
        buffer.i16 = {i16_buffer.data(), n};
      } else {
        buffer.f32 = {f32_buffer.data(), n};
      }
      // An exception that left the thread's function would end the whole program, so it is dropped
      // here and the capture goes on.
      try {
        callbacks_.on_data(buffer);
      } catch (...) {
      }
    }
  }

  Pcm pcm_;
  const InputConfig config_;
  const snd_pcm_uframes_t period_;
  Callbacks callbacks_;
  int wake_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class AlsaDevice final : public InputDevice {
 public:
  AlsaDevice(Pcm pcm, std::string name, base::Result<DeviceFormats, std::string> formats)
      : pcm_(std::move(pcm)), name_(std::move(name)), formats_(std::move(formats)) {}

  base::Result<std::string, std::string> name() override { return name_; }

  base::Result<InputConfig, std::string> default_input_config() override {
    if (!formats_) return base::err(formats_.error());
    return choose_input_config(formats_.value());
  }

  base::Result<std::unique_ptr<InputStream>, std::string> build_input_stream(
      const InputConfig& config, DataCallback on_data, ErrorCallback on_error) override {
    // The handle moves into the stream at the end of this method, so a device builds one stream. A
    // failure before that leaves the handle here, and another config can be tried.
    if (!pcm_) return base::err(std::string("the device is already streaming"));
    if (config.format != SampleFormat::I16 && config.format != SampleFormat::F32) {
      return base::err("unsupported sample format: " + config.format_name);
    }
    snd_pcm_t* pcm = pcm_.get();
    HwParams hw;
    snd_pcm_uframes_t period = 0;
    // Each step narrows the parameter set and runs only if those before it succeeded, so e holds
    // the first error. Format, channels and rate have to match exactly, because the stream
    // interprets the samples by the config.
    int e = snd_pcm_hw_params_any(pcm, hw.p);
    if (e >= 0) e = snd_pcm_hw_params_set_access(pcm, hw.p, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (e >= 0) {
      e = snd_pcm_hw_params_set_format(
          pcm, hw.p,
          config.format == SampleFormat::I16 ? SND_PCM_FORMAT_S16 : SND_PCM_FORMAT_FLOAT);
    }
    if (e >= 0) e = snd_pcm_hw_params_set_channels(pcm, hw.p, config.channels);
    if (e >= 0) {
      e = snd_pcm_hw_params_set_rate(pcm, hw.p, static_cast<unsigned>(config.sample_rate), 0);
    }
    if (e >= 0) {
      unsigned period_time = kPeriodMicros;
      unsigned buffer_time = kBufferMicros;
      int dir = 0;
      // Near values: a device that cannot do these picks its closest, which is as good.
      snd_pcm_hw_params_set_period_time_near(pcm, hw.p, &period_time, &dir);
      snd_pcm_hw_params_set_buffer_time_near(pcm, hw.p, &buffer_time, &dir);
      e = snd_pcm_hw_params(pcm, hw.p);
    }
    // The period the device really took, which may differ from the one asked for, sizes the
    // stream's buffers.
    if (e >= 0) e = snd_pcm_hw_params_get_period_size(hw.p, &period, nullptr);
    if (e < 0) return base::err(error_text(e));
    return std::unique_ptr<InputStream>(std::make_unique<AlsaStream>(
        std::move(pcm_), config, period, Callbacks{std::move(on_data), std::move(on_error)}));
  }

 private:
  Pcm pcm_;
  std::string name_;
  base::Result<DeviceFormats, std::string> formats_;
};

class AlsaInput final : public AudioInput {
 public:
  explicit AlsaInput(Options options) : options_(std::move(options)) {}

  base::Result<std::unique_ptr<InputDevice>, std::string> default_input_device() override {
    std::string spawn_error;
    std::shared_ptr<Opening> opening = join_opening(spawn_error);
    if (!opening) return base::err("spawn audio thread: " + spawn_error);
    std::unique_lock lock(opening->mutex);
    // Say an opening takes 5 s and the limit is 3 s: a call at 0 s gives up at 3 s, one at 4 s
    // joins the same opening and gets the device at 5 s.
    bool done =
        opening->done_changed.wait_for(lock, options_.open_limit, [&] { return opening->done; });
    // Still under the lock, so open_device sees either a caller that will take the device or a
    // count without it.
    --opening->waiting;
    if (!done) return base::err(std::string(AUDIO_SYSTEM_NOT_ANSWERING));
    if (!opening->error.empty()) return base::err(opening->error);
    // Several calls can wait for one opening; the first to wake moves the handle out and the
    // others end here.
    if (!opening->pcm) return base::err(std::string("the device was taken by another capture"));
    return std::unique_ptr<InputDevice>(std::make_unique<AlsaDevice>(
        std::move(opening->pcm), std::move(opening->name), std::move(opening->formats)));
  }

 private:
  // The opening still under way, or a new one, counted as waited for: one opening at a time,
  // so an audio system that hangs holds one thread however many takes try it, and the take
  // after it has answered opens the device afresh.
  std::shared_ptr<Opening> join_opening(std::string& spawn_error) {
    // Locks are taken in the order mutex_, then the opening's own; open_device takes only the
    // second, so the two cannot block each other.
    std::lock_guard lock(mutex_);
    if (opening_) {
      std::lock_guard inner(opening_->mutex);
      if (!opening_->done) {
        ++opening_->waiting;
        return opening_;
      }
    }
    auto opening = std::make_shared<Opening>();
    // Counted before the thread starts, or a quick opening would find nobody waiting and close the
    // device.
    opening->waiting = 1;
    try {
      // The detached thread holds its own copy of the options and a share of the Opening, so it
      // may outlive this object and the call that began it.
      std::thread([options = options_, opening] {
        base::set_thread_name("talvo-quorl-audio");
        open_device(options, *opening);
      }).detach();
    } catch (const std::system_error& e) {
      spawn_error = e.what();
      opening_.reset();
      return nullptr;
    }
    opening_ = opening;
    return opening;
  }

  const Options options_;
  std::mutex mutex_;
  std::shared_ptr<Opening> opening_;
};

}  // namespace

InputConfig choose_input_config(const DeviceFormats& formats) {
  auto offers = [&](unsigned channels) {
    return formats.min_channels <= channels && channels <= formats.max_channels;
  };
  InputConfig config;
  config.sample_rate = formats.default_rate;
  // A range of 2 to 8 channels gives 2, and 4 to 8 gives 4. The floor of one keeps a reported
  // minimum of zero from asking for no channels.
  config.channels = offers(1) ? 1 : offers(2) ? 2 : std::max(formats.min_channels, 1u);
  if (formats.offers_i16) {
    config.format = SampleFormat::I16;
    config.format_name = "i16";
  } else if (formats.offers_f32) {
    config.format = SampleFormat::F32;
    config.format_name = "f32";
  } else {
    // Still returned as a config; build_input_stream refuses it, and its error names the format.
    config.format = SampleFormat::Other;
    config.format_name = formats.other_format.empty() ? "none" : formats.other_format;
  }
  return config;
}

// Touches no device yet; each default_input_device call opens one or joins an opening under way.
std::shared_ptr<AudioInput> open_alsa_input(Options options) {
  return std::make_shared<AlsaInput>(std::move(options));
}

}  // namespace tq::os::alsa
