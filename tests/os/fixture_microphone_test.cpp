/*
 * Checks which microphone a development run dictates with: the machine's own device, or a sound
 * file in its place when there is none. A scripted audio system answers each request and counts
 * it, so the tests see both the device chosen and how often the machine was asked. Only the answer
 * that no default device exists brings in the file; other errors reach the caller, and the next
 * take asks again.
 */
#include "os/linux/fixture_microphone.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/log_capture.h"
#include "support/temp_home.h"

namespace tq::os::linux_desktop {
namespace {

// The tests read only the name of this device, so building a stream just returns an error.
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

// The machine's audio system: what it answers to each call, and how often it was asked.
class Machine final : public AudioInput {
 public:
  explicit Machine(std::vector<std::string> answers) : answers_(std::move(answers)) {}
  base::Result<std::unique_ptr<InputDevice>, std::string> default_input_device() override {
    const std::size_t call = asked++;
    // Answers are given in order and the last one repeats: with three of them, the fifth call
    // still gets index 2. The list must not be empty, or size() - 1 would wrap around.
    const std::string& answer = answers_[std::min(call, answers_.size() - 1)];
    if (answer != "device") return base::err(answer);
    return std::unique_ptr<InputDevice>(std::make_unique<OneDevice>());
  }
  std::atomic<std::size_t> asked{0};

 private:
  std::vector<std::string> answers_;
};

// Stands for one take: it asks for the device anew and turns either outcome into text, so that a
// single comparison covers both.
std::string name_of(AudioInput& input) {
  auto found = input.default_input_device();
  if (!found) return "error: " + found.error();
  return found.value()->name().value();
}

TEST(FixtureMicrophone, NothingIsAskedBeforeATakeNeedsAMicrophone) {
  auto machine = std::make_shared<Machine>(std::vector<std::string>{"device"});
  auto microphone = dev_microphone(default_fixture(), machine);
  EXPECT_EQ(machine->asked, 0u);
  EXPECT_EQ(name_of(*microphone), "USB Mic");
  EXPECT_EQ(name_of(*microphone), "USB Mic");
  EXPECT_EQ(machine->asked, 2u) << "each take opens the machine's device";
}

TEST(FixtureMicrophone, WithoutADeviceTheFixturePlaysAsTheMicrophoneFromThenOn) {
  ASSERT_TRUE(std::filesystem::exists(default_fixture())) << default_fixture();
  test::LogCapture log;
  auto machine = std::make_shared<Machine>(std::vector<std::string>{NO_DEFAULT_INPUT_DEVICE});
  auto microphone = dev_microphone(default_fixture(), machine);
  auto found = microphone->default_input_device();
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(found.value()->name().value(), "Fixture speech-en-16k.wav");
  auto config = found.value()->default_input_config();
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config.value().sample_rate, 16'000);
  EXPECT_EQ(config.value().channels, 1u);
  EXPECT_EQ(name_of(*microphone), "Fixture speech-en-16k.wav");
  // Two takes but one question: after the first answer the fixture stays, and its log message is
  // not repeated either.
  EXPECT_EQ(machine->asked, 1u);
  EXPECT_EQ(log.messages_starting_with("microphone: no default input device; the fixture").size(),
            1u);
}

TEST(FixtureMicrophone, AnAudioSystemThatDidNotAnswerIsAskedAgainAtTheNextTake) {
  // Two different errors come before the device, so neither may switch to the fixture for good,
  // although a readable one is at hand.
  auto machine = std::make_shared<Machine>(
      std::vector<std::string>{AUDIO_SYSTEM_NOT_ANSWERING, "Device unavailable: busy", "device"});
  auto microphone = dev_microphone(default_fixture(), machine);
  EXPECT_EQ(name_of(*microphone), "error: audio system not answering");
  EXPECT_EQ(name_of(*microphone), "error: Device unavailable: busy");
  EXPECT_EQ(name_of(*microphone), "USB Mic");
}

TEST(FixtureMicrophone, AnUnreadableFixtureLeavesTheMachinesAnswer) {
  test::TempHome home;
  test::write_text(home.root() / "not.wav", "not a wave file");
  // One file exists but holds no wave data, the other does not exist; both must end in the
  // machine's own error.
  for (const auto& path : {home.root() / "not.wav", home.root() / "missing.wav"}) {
    SCOPED_TRACE(path.string());
    auto machine = std::make_shared<Machine>(std::vector<std::string>{NO_DEFAULT_INPUT_DEVICE});
    auto microphone = dev_microphone(path, machine);
    EXPECT_EQ(name_of(*microphone), "error: no default input device");
  }
}

}  // namespace
}  // namespace tq::os::linux_desktop
