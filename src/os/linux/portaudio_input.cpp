// The machine's own audio input on Linux, through PortAudio: the default input device of the
// default host API, opened with its default rate and channel count, delivering 32-bit floats.

#include <dlfcn.h>
#include <portaudio.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "base/log.h"
#include "os/audio_input.h"

namespace tq::os {

namespace {

constexpr const char* kTarget = "talvo_quorl_client::audio";

// PortAudio's set-up calls are not thread-safe, and a capture that timed out may still be
// opening its stream while the next one starts.
std::mutex& pa_mutex() {
  static std::mutex m;
  return m;
}

// The empty bodies replace the libraries' own printing with nothing. Their parameter lists must
// match the handler types cast to below, since dlsym gives untyped addresses and the compiler
// cannot check the match.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
void quiet_jack(const char*) {}

// ALSA and JACK print their probing of absent devices and servers straight to stderr. Both are
// loaded with PortAudio, so their handlers are found at run time without linking them ourselves.
void silence_library_chatter() {
  static std::once_flag once;
  std::call_once(once, [] {
    using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetAlsaHandler = int (*)(AlsaHandler);
    using JackHandler = void (*)(const char*);
    using SetJackHandler = void (*)(JackHandler);
    // A null result means no loaded library offers the symbol, and that handler is then skipped.
    if (void* f = ::dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler")) {
      reinterpret_cast<SetAlsaHandler>(f)(&quiet_alsa);
    }
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
      if (void* f = ::dlsym(RTLD_DEFAULT, name)) reinterpret_cast<SetJackHandler>(f)(&quiet_jack);
    }
  });
}

// Callers hold pa_mutex from the failing call up to here, because PortAudio keeps only the last
// host error and another call could replace it. The host's text is appended after ": " only for
// paUnanticipatedHostError.
std::string error_text(PaError error) {
  std::string text = Pa_GetErrorText(error);
  if (error == paUnanticipatedHostError) {
    if (const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo(); host && host->errorText) {
      text += ": ";
      text += host->errorText;
    }
  }
  return text;
}

// Keeps PortAudio initialised while a device or stream needs it.
class Session {
 public:
  // The caller must already hold pa_mutex, as default_input_device does; locking it again here
  // would deadlock. PortAudio counts initialisations, so each success is paired with one
  // Pa_Terminate in the destructor, while a failure makes no Session and so no Pa_Terminate.
  static std::shared_ptr<Session> open() {
    silence_library_chatter();
    PaError error = Pa_Initialize();
    if (error != paNoError) {
      TQ_WARN(kTarget, "portaudio init failed: " + error_text(error));
      return nullptr;
    }
    return std::shared_ptr<Session>(new Session());
  }
  // Takes the mutex itself, so the last reference must not be dropped by a thread that already
  // holds it.
  ~Session() {
    std::lock_guard lock(pa_mutex());
    Pa_Terminate();
  }

 private:
  Session() = default;
};

// PortAudio holds a raw pointer to this, so it must stay at one address until the stream is
// closed. The closing flag is atomic because the destroying thread sets it while PortAudio's may
// read it.
struct StreamCallbacks {
  DataCallback on_data;
  ErrorCallback on_error;
  unsigned channels = 1;
  PaSampleFormat format = paFloat32;
  std::atomic<bool> closing{false};
};

// Runs on PortAudio's thread. Nothing may be thrown into PortAudio.
int on_pa_data(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
               PaStreamCallbackFlags, void* user) noexcept {
  auto* callbacks = static_cast<StreamCallbacks*>(user);
  try {
    if (input) {
      // Channels are interleaved, so the count covers them all: 256 frames of 2 channels are 512
      // samples. The memory is PortAudio's and lasts only for this callback.
      std::size_t samples = static_cast<std::size_t>(frames) * callbacks->channels;
      InputBuffer buffer;
      if (callbacks->format == paFloat32) {
        buffer.f32 = {static_cast<const float*>(input), samples};
      } else {
        buffer.i16 = {static_cast<const std::int16_t*>(input), samples};
      }
      callbacks->on_data(buffer);
    }
  } catch (...) {
  }
  // Also reached after an exception: the rest of that block's handling is lost, but the stream
  // goes on.
  return paContinue;
}

void on_pa_finished(void* user) noexcept {
  auto* callbacks = static_cast<StreamCallbacks*>(user);
  // PortAudio calls this when a stream becomes inactive, a deliberate close included; the flag
  // lets only a stop nobody asked for reach on_error.
  if (callbacks->closing.load()) return;
  try {
    callbacks->on_error("the input stream was stopped by the audio system");
  } catch (...) {
  }
}

class PortAudioStream final : public InputStream {
 public:
  PortAudioStream(std::shared_ptr<Session> session, PaStream* stream,
                  std::unique_ptr<StreamCallbacks> callbacks)
      : session_(std::move(session)), stream_(stream), callbacks_(std::move(callbacks)) {}

  ~PortAudioStream() override {
    // Set before closing, since on_pa_finished can run during Pa_CloseStream. The session is
    // released after this body, so a last reference calls Pa_Terminate once the stream is closed
    // and the mutex is free.
    callbacks_->closing.store(true);
    {
      std::lock_guard lock(pa_mutex());
      Pa_CloseStream(stream_);
    }
    // Closed: PortAudio will not call back again, so the callbacks can go.
    callbacks_.reset();
  }

  base::Result<void, std::string> play() override {
    std::lock_guard lock(pa_mutex());
    PaError error = Pa_StartStream(stream_);
    if (error != paNoError) return base::err(error_text(error));
    return {};
  }

 private:
  // Keeps PortAudio initialised for the stream even when the device that built it is gone.
  std::shared_ptr<Session> session_;
  PaStream* stream_;
  std::unique_ptr<StreamCallbacks> callbacks_;
};

class PortAudioDevice final : public InputDevice {
 public:
  PortAudioDevice(std::shared_ptr<Session> session, PaDeviceIndex index)
      : session_(std::move(session)), index_(index) {}

  base::Result<std::string, std::string> name() override {
    std::lock_guard lock(pa_mutex());
    // The info belongs to PortAudio, so the name is copied out while the session is alive and the
    // lock held.
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info || !info->name) return base::err(std::string("device info unavailable"));
    return std::string(info->name);
  }

  base::Result<InputConfig, std::string> default_input_config() override {
    std::lock_guard lock(pa_mutex());
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info) return base::err(std::string(Pa_GetErrorText(paInvalidDevice)));
    if (info->maxInputChannels <= 0)
      return base::err(std::string(Pa_GetErrorText(paInvalidChannelCount)));
    // PortAudio converts to the format we ask for; floats lose nothing.
    return InputConfig{info->defaultSampleRate, static_cast<unsigned>(info->maxInputChannels),
                       SampleFormat::F32, "f32"};
  }

  base::Result<std::unique_ptr<InputStream>, std::string> build_input_stream(
      const InputConfig& config, DataCallback on_data, ErrorCallback on_error) override {
    auto callbacks = std::make_unique<StreamCallbacks>();
    callbacks->on_data = std::move(on_data);
    callbacks->on_error = std::move(on_error);
    callbacks->channels = config.channels;
    // Any format but I16 is opened as 32-bit float. on_pa_data picks its cast from this same
    // field, so both sides agree.
    callbacks->format = config.format == SampleFormat::I16 ? paInt16 : paFloat32;

    std::lock_guard lock(pa_mutex());
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info) return base::err(std::string(Pa_GetErrorText(paInvalidDevice)));
    PaStreamParameters params{};
    params.device = index_;
    params.channelCount = static_cast<int>(config.channels);
    params.sampleFormat = callbacks->format;
    params.suggestedLatency = info->defaultLowInputLatency;
    params.hostApiSpecificStreamInfo = nullptr;
    PaStream* stream = nullptr;
    // The null output makes the stream input-only. With no fixed buffer size the frame count may
    // differ between callbacks. On failure the callbacks are freed by the return.
    PaError error =
        Pa_OpenStream(&stream, &params, nullptr, config.sample_rate, paFramesPerBufferUnspecified,
                      paNoFlag, &on_pa_data, callbacks.get());
    if (error != paNoError) return base::err(error_text(error));
    // PortAudio accepts this only while the stream is stopped, so it comes before play() starts
    // it.
    Pa_SetStreamFinishedCallback(stream, &on_pa_finished);
    // Moving the unique_ptr hands over ownership but keeps the address PortAudio was given.
    return std::unique_ptr<InputStream>(
        std::make_unique<PortAudioStream>(session_, stream, std::move(callbacks)));
  }

 private:
  std::shared_ptr<Session> session_;
  PaDeviceIndex index_;
};

class PortAudioInput final : public AudioInput {
 public:
  std::unique_ptr<InputDevice> default_input_device() override {
    // Declared outside the locked block: when there is no default device the session ends at the
    // return, and its destructor would deadlock if the lock were still held.
    std::shared_ptr<Session> session;
    PaDeviceIndex index = paNoDevice;
    {
      std::lock_guard lock(pa_mutex());
      session = Session::open();
      if (!session) return nullptr;
      index = Pa_GetDefaultInputDevice();
    }
    if (index == paNoDevice) return nullptr;
    return std::make_unique<PortAudioDevice>(std::move(session), index);
  }
};

}  // namespace

std::shared_ptr<AudioInput> system_audio_input() {
  // Made at the first call and shared by later ones. Making it does not touch PortAudio, which is
  // initialised when a device is asked for.
  static std::shared_ptr<AudioInput> input = std::make_shared<PortAudioInput>();
  return input;
}

}  // namespace tq::os
