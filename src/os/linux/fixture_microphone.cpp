#include "os/linux/fixture_microphone.h"

#include "base/log.h"
#include "os/sim/audio_input.h"

namespace tq::os::linux_desktop {
namespace {

constexpr const char* kTarget = "talvo_quorl_client::os";

}  // namespace

std::filesystem::path default_fixture() {
  return std::filesystem::path(TQ_DEV_FIXTURES_DIR) / "speech-en-16k.wav";
}

MicrophoneChoice choose_dev_microphone(const std::filesystem::path& fixture,
                                       const std::shared_ptr<AudioInput>& machine) {
  if (machine) {
    if (auto device = machine->default_input_device()) {
      auto name = device->name();
      std::string detail = name ? name.value() : std::string("default input");
      TQ_INFO(kTarget, "microphone: the default input device", {{"device", detail}});
      return {MicrophoneSource::Device, detail};
    }
  }
  auto script = sim::AudioScript::from_wav_file(fixture);
  if (!script) {
    TQ_WARN(kTarget, "microphone: no default input device, and the fixture cannot be played",
            {{"fixture", fixture.string()}, {"error", script.error()}});
    return {MicrophoneSource::None, script.error()};
  }
  script.value().device_name = "Fixture " + fixture.filename().string();
  set_audio_input(sim::ScriptedAudioInput::create(std::move(script).value()));
  TQ_INFO(kTarget, "microphone: no default input device; the fixture plays as the microphone",
          {{"fixture", fixture.string()}});
  return {MicrophoneSource::Fixture, fixture.string()};
}

}  // namespace tq::os::linux_desktop
