#include "os/linux/fixture_microphone.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace tq::os::linux_desktop {
namespace {

class OneDevice final : public InputDevice {
 public:
  base::Result<std::string, std::string> name() override { return std::string("USB Mic"); }
  base::Result<InputConfig, std::string> default_input_config() override {
    return InputConfig{48'000, 1, SampleFormat::F32, "f32"};
  }
  base::Result<std::unique_ptr<InputStream>, std::string> build_input_stream(
      const InputConfig&, DataCallback, ErrorCallback) override {
    return base::err(std::string("not in this test"));
  }
};

class Machine final : public AudioInput {
 public:
  explicit Machine(bool has_device) : has_device_(has_device) {}
  std::unique_ptr<InputDevice> default_input_device() override {
    if (!has_device_) return nullptr;
    return std::make_unique<OneDevice>();
  }

 private:
  bool has_device_;
};

class FixtureMicrophone : public ::testing::Test {
 protected:
  void TearDown() override { set_audio_input(nullptr); }
};

TEST_F(FixtureMicrophone, AMachineWithAMicrophoneKeepsIt) {
  auto machine = std::make_shared<Machine>(true);
  set_audio_input(machine);
  MicrophoneChoice choice = choose_dev_microphone(default_fixture(), machine);
  EXPECT_EQ(choice.source, MicrophoneSource::Device);
  EXPECT_EQ(choice.detail, "USB Mic");
  EXPECT_EQ(audio_input(), machine);
}

TEST_F(FixtureMicrophone, WithoutOneTheFixturePlaysAsTheMicrophone) {
  ASSERT_TRUE(std::filesystem::exists(default_fixture())) << default_fixture();
  auto machine = std::make_shared<Machine>(false);
  MicrophoneChoice choice = choose_dev_microphone(default_fixture(), machine);
  EXPECT_EQ(choice.source, MicrophoneSource::Fixture);
  EXPECT_EQ(choice.detail, default_fixture().string());
  auto device = audio_input()->default_input_device();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->name().value(), "Fixture speech-en-16k.wav");
  auto config = device->default_input_config();
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config.value().sample_rate, 16'000);
  EXPECT_EQ(config.value().channels, 1u);
}

TEST_F(FixtureMicrophone, AnUnreadableFixtureLeavesTheInputAsItWas) {
  test::TempHome home;
  test::write_text(home.root() / "not.wav", "not a wave file");
  auto machine = std::make_shared<Machine>(false);
  set_audio_input(machine);
  for (const auto& path : {home.root() / "not.wav", home.root() / "missing.wav"}) {
    SCOPED_TRACE(path.string());
    MicrophoneChoice choice = choose_dev_microphone(path, machine);
    EXPECT_EQ(choice.source, MicrophoneSource::None);
    EXPECT_FALSE(choice.detail.empty());
    EXPECT_EQ(audio_input(), machine);
  }
}

}  // namespace
}  // namespace tq::os::linux_desktop
