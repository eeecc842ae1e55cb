/*
 * Serves one audio input that prefers the machine's default device and turns to a recorded file
 * once the machine answers that it has none. A request first looks for a fixture already loaded,
 * then asks the machine, and only the NO_DEFAULT_INPUT_DEVICE answer leads on to loading the file.
 * Once loaded, the fixture answers later requests and the machine is not asked again. The mutex
 * guards the fixture, while the last logged state is an atomic because it is also touched outside
 * that lock.
 */
#include "os/linux/fixture_microphone.h"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "base/log.h"
#include "dev_paths.h"
#include "os/sim/audio_input.h"

namespace tq::os::linux_desktop {
namespace {

constexpr const char* kTarget = "talvo_quorl_client::os";

class DevMicrophone final : public AudioInput {
 public:
  DevMicrophone(std::filesystem::path fixture, std::shared_ptr<AudioInput> machine)
      : fixture_path_(std::move(fixture)), machine_(std::move(machine)) {}

  base::Result<std::unique_ptr<InputDevice>, std::string> default_input_device() override {
    if (auto fixture = chosen_fixture()) return fixture->default_input_device();
    // Not under the lock: the machine may take its whole limit to answer.
    auto found = machine_->default_input_device();
    if (found) {
      // Logs on a change of state only: a second take on the same device is silent, but a device
      // that appears after an unplayable fixture is logged again.
      if (logged_.exchange(Logged::Device) != Logged::Device) {
        auto name = found.value()->name();
        TQ_INFO(kTarget, "microphone: the default input device",
                {{"device", name ? name.value() : std::string("default input")}});
      }
      return found;
    }
    // Any other error goes back unchanged and leaves `fixture_` empty, which is what makes the
    // next request ask the machine again.
    if (found.error() != NO_DEFAULT_INPUT_DEVICE) return found;
    auto fixture = play_fixture();
    // The caller gets the machine's own error here; the reason the file could not be played goes
    // only to the log.
    if (!fixture) return found;
    return fixture->default_input_device();
  }

 private:
  enum class Logged { Nothing, Device, Unplayable };

  std::shared_ptr<AudioInput> chosen_fixture() {
    std::lock_guard lock(mutex_);
    return fixture_;
  }

  std::shared_ptr<AudioInput> play_fixture() {
    std::lock_guard lock(mutex_);
    // Two requests may both hear "no device" before either gets here; the second takes the fixture
    // the first one loaded.
    if (fixture_) return fixture_;
    auto script = sim::AudioScript::from_wav_file(fixture_path_);
    if (!script) {
      if (logged_.exchange(Logged::Unplayable) != Logged::Unplayable) {
        TQ_WARN(kTarget, "microphone: no default input device, and the fixture cannot be played",
                {{"fixture", fixture_path_.string()}, {"error", script.error()}});
      }
      return nullptr;
    }
    script.value().device_name = "Fixture " + fixture_path_.filename().string();
    fixture_ = sim::ScriptedAudioInput::create(std::move(script).value());
    TQ_INFO(kTarget, "microphone: no default input device; the fixture plays as the microphone",
            {{"fixture", fixture_path_.string()}});
    return fixture_;
  }

  const std::filesystem::path fixture_path_;
  const std::shared_ptr<AudioInput> machine_;
  std::mutex mutex_;
  // Set at most once and never cleared; read and written under `mutex_`.
  std::shared_ptr<AudioInput> fixture_;
  std::atomic<Logged> logged_{Logged::Nothing};
};

}  // namespace

std::filesystem::path default_fixture() {
  return std::filesystem::path(TQ_DEV_FIXTURES_DIR) / "speech-en-16k.wav";
}

std::shared_ptr<AudioInput> dev_microphone(const std::filesystem::path& fixture,
                                           std::shared_ptr<AudioInput> machine) {
  return std::make_shared<DevMicrophone>(fixture, std::move(machine));
}

}  // namespace tq::os::linux_desktop
