#include "os/linux/alsa_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/files.h"
#include "support/temp_home.h"

namespace tq::os::alsa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(MicrophoneFormat, OneChannelAtTheDevicesRateIn16BitWhereOffered) {
  struct Case {
    const char* device;
    DeviceFormats offers;
    unsigned channels;
    double rate;
    SampleFormat format;
    const char* format_name;
  };
  const Case cases[] = {
      {"mono USB microphone", {1, 1, 16'000, true, true, ""}, 1, 16'000, SampleFormat::I16, "i16"},
      {"stereo only", {2, 2, 44'100, true, false, ""}, 2, 44'100, SampleFormat::I16, "i16"},
      // ALSA's shared devices announce a great many channels; only one is asked for.
      {"many channels, mono among them",
       {1, 32, 48'000, true, true, ""},
       1,
       48'000,
       SampleFormat::I16,
       "i16"},
      {"many channels, stereo the fewest",
       {2, 64, 48'000, true, true, ""},
       2,
       48'000,
       SampleFormat::I16,
       "i16"},
      {"an array of four at least",
       {4, 8, 48'000, true, false, ""},
       4,
       48'000,
       SampleFormat::I16,
       "i16"},
      {"float only", {1, 2, 48'000, false, true, ""}, 1, 48'000, SampleFormat::F32, "f32"},
      {"neither 16-bit nor float",
       {1, 2, 96'000, false, false, "S32_LE"},
       1,
       96'000,
       SampleFormat::Other,
       "S32_LE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    InputConfig config = choose_input_config(c.offers);
    EXPECT_EQ(config.channels, c.channels);
    EXPECT_EQ(config.sample_rate, c.rate);
    EXPECT_EQ(config.format, c.format);
    EXPECT_EQ(config.format_name, c.format_name);
  }
}

// A device of ALSA's own plugins, scripted by a configuration of the test's: captured samples
// come from `infile` (a file or a FIFO), the rest from ALSA's null device.
std::string file_device(const fs::path& infile) {
  return "pcm.tq { type file slave.pcm { type null } file \"/dev/null\" infile \"" +
         infile.string() + "\" format raw }";
}

std::unique_ptr<InputDevice> device_of(AudioInput& input) {
  auto found = input.default_input_device();
  EXPECT_TRUE(found.ok()) << found.error();
  return found ? std::move(found).value() : nullptr;
}

// Collects what a stream delivers until it holds `wanted` samples.
struct Collected {
  std::mutex mutex;
  std::condition_variable grew;
  std::vector<std::int16_t> samples;
  std::size_t buffers = 0;

  DataCallback callback() {
    return [this](const InputBuffer& buffer) {
      std::lock_guard lock(mutex);
      samples.insert(samples.end(), buffer.i16.begin(), buffer.i16.end());
      ++buffers;
      grew.notify_all();
    };
  }
  bool wait_for(std::size_t wanted) {
    std::unique_lock lock(mutex);
    return grew.wait_for(lock, 10s, [&] { return samples.size() >= wanted; });
  }
};

std::vector<std::int16_t> ramp(std::size_t n) {
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::int16_t>(i * 7 - 20'000);
  return out;
}

std::string bytes_of(const std::vector<std::int16_t>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
}

TEST(AlsaInput, AnAlsaDeviceIsOpenedMonoSixteenBitAndDeliversWhatItCaptures) {
  test::TempHome home;
  const auto samples = ramp(9'600);
  test::write_text(home.root() / "speech.raw", bytes_of(samples));
  auto input = open_alsa_input({"tq", file_device(home.root() / "speech.raw")});
  auto device = device_of(*input);
  ASSERT_NE(device, nullptr);
  auto config = device->default_input_config();
  ASSERT_TRUE(config.ok()) << config.error();
  // The null device offers any channel count and rate: one channel at 48 kHz.
  EXPECT_EQ(config.value().channels, 1u);
  EXPECT_EQ(config.value().sample_rate, 48'000);
  EXPECT_EQ(config.value().format, SampleFormat::I16);

  Collected got;
  std::vector<std::string> errors;
  auto stream = device->build_input_stream(config.value(), got.callback(),
                                           [&](std::string_view e) { errors.emplace_back(e); });
  ASSERT_TRUE(stream.ok()) << stream.error();
  ASSERT_TRUE(stream.value()->play().ok());
  ASSERT_TRUE(got.wait_for(samples.size()));
  stream.value().reset();
  std::vector<std::int16_t> head(got.samples.begin(), got.samples.begin() + samples.size());
  EXPECT_EQ(head, samples);
  EXPECT_GT(got.buffers, 1u) << "delivered a period at a time";
  EXPECT_TRUE(errors.empty());
}

TEST(AlsaInput, ADeviceIsOpenedForOneStreamOnly) {
  auto input = open_alsa_input({"tq", "pcm.tq { type null }"});
  auto device = device_of(*input);
  ASSERT_NE(device, nullptr);
  auto config = device->default_input_config().value();
  auto first = device->build_input_stream(config, [](const InputBuffer&) {}, {});
  ASSERT_TRUE(first.ok()) << first.error();
  auto second = device->build_input_stream(config, [](const InputBuffer&) {}, {});
  EXPECT_FALSE(second.ok());
}

TEST(AlsaInput, NoSuchDeviceIsNoDefaultInputDeviceAndPrintsNothing) {
  test::TempHome home;
  fs::path err_file = home.tmp() / "stderr.txt";
  int saved = ::dup(2);
  int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ::dup2(fd, 2);
  ::close(fd);
  auto found = open_alsa_input({"default", "pcm.other { type null }"})->default_input_device();
  ::dup2(saved, 2);
  ::close(saved);
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error(), NO_DEFAULT_INPUT_DEVICE);
  EXPECT_EQ(test::read_text(err_file), "");
}

// Threads of this process that carry `name` (as Linux keeps it, 15 bytes).
int threads_named(const std::string& name) {
  int count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string comm = test::read_text(task.path() / "comm");
    if (comm == name + "\n") ++count;
  }
  return count;
}

TEST(AlsaInput, AnAudioSystemThatDoesNotAnswerCostsTheCallItsLimitAndTheNextCallTriesAgain) {
  test::TempHome home;
  // Opening a FIFO for reading waits for a writer: ALSA's open hangs as a stuck sound server's
  // would.
  const fs::path fifo = home.root() / "capture.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  constexpr auto kLimit = 300ms;
  auto input = open_alsa_input({"tq", file_device(fifo), kLimit});

  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    const auto began = std::chrono::steady_clock::now();
    auto found = input->default_input_device();
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), AUDIO_SYSTEM_NOT_ANSWERING);
    EXPECT_GE(took, kLimit);
    // The call went on at its limit while the opening still hangs: the caller is not held for
    // as long as the audio system stays silent. The second call waited for the same opening
    // instead of starting one more.
    EXPECT_EQ(threads_named("talvo-quorl-aud"), 1);
  }

  // The audio system answers: the hung opening ends (nobody takes it), and the next call opens
  // a device that records.
  base::UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(writer);
  auto device = device_of(*input);
  ASSERT_NE(device, nullptr);
  Collected got;
  auto stream = device->build_input_stream(device->default_input_config().value(), got.callback(),
                                           [](std::string_view) {});
  ASSERT_TRUE(stream.ok()) << stream.error();
  ASSERT_TRUE(stream.value()->play().ok());
  const auto samples = ramp(4'800);
  const std::string bytes = bytes_of(samples);
  ASSERT_EQ(::write(writer.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_TRUE(got.wait_for(1));
  writer = base::UniqueFd();
  stream.value().reset();
  EXPECT_EQ(got.samples.front(), samples.front());
}

}  // namespace
}  // namespace tq::os::alsa
