// The program and the machine's audio system: ALSA's default capture device, defined for the
// run by an ALSA configuration in the test's home. The device's samples come from a FIFO, whose
// opening waits for a writer: until the test writes, the audio system does not answer, as a
// stuck sound server would not.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <thread>
#include <vector>

#include "base/files.h"
#include "e2e/e2e_fixture.h"

namespace tq::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 48'000;
constexpr auto kPeriod = 20ms;

class AudioSystemStandIn {
 public:
  explicit AudioSystemStandIn(const test::TempHome& home) : fifo_(home.root() / "capture.fifo") {
    ::mkfifo(fifo_.c_str(), 0600);
    test::write_text(home.home() / ".asoundrc",
                     "pcm.!default { type file slave.pcm \"null\" file \"/dev/null\" infile \"" +
                         fifo_.string() + "\" format \"raw\" }\n");
    // A write after the program closed its end fails with EPIPE instead of ending the test.
    ::signal(SIGPIPE, SIG_IGN);
  }
  ~AudioSystemStandIn() {
    stop_ = true;
    // A writer waiting in its open for the device's next reader gets this one and sees the stop.
    base::UniqueFd wake(::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (writer_.joinable()) writer_.join();
  }

  // Whether anything holds the device open.
  bool opened() const {
    base::UniqueFd probe(::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    return static_cast<bool>(probe);
  }

  // From now on every opening of the device is answered, and a tone flows in real time,
  // 48 kHz mono 16-bit, for as long as it stays open.
  void answer() {
    writer_ = std::thread([this] {
      while (!stop_) {
        // Waits for the device's next opening: an open for writing returns once a reader opens.
        base::UniqueFd fd(::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC));
        if (!fd) {
          if (errno == EINTR) continue;
          return;
        }
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
        stream_tone(fd.get());
      }
    });
  }

 private:
  void stream_tone(int fd) {
    const std::size_t frames = kRate * kPeriod / 1s;
    std::vector<std::int16_t> period(frames);
    auto due = Clock::now();
    for (std::size_t at = 0; !stop_; at += frames) {
      for (std::size_t i = 0; i < frames; ++i) {
        period[i] = static_cast<std::int16_t>(8'000 * std::sin(2 * M_PI * 440 * (at + i) / kRate));
      }
      // Never blocks (a period is less than the pipe's atomic size): a program that holds the
      // device without reading misses the period, as it would from a real device.
      const auto bytes = static_cast<ssize_t>(period.size() * 2);
      if (::write(fd, period.data(), static_cast<std::size_t>(bytes)) != bytes && errno != EAGAIN) {
        return;
      }
      due += kPeriod;
      std::this_thread::sleep_until(due);
    }
  }

  fs::path fifo_;
  std::atomic<bool> stop_{false};
  std::thread writer_;
};

using MicrophoneEndToEnd = E2eTest;

TEST_F(MicrophoneEndToEnd, AnAudioSystemThatDoesNotAnswerCostsOneTakeAndTheNextRecords) {
  AudioSystemStandIn alsa(home_);
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  EXPECT_FALSE(alsa.opened()) << "the audio system is opened only for a take";
  const std::string mine = "the person's own copied words";
  copy_as_the_person(mine);
  focus_editor();

  const std::size_t before = stream_.connections().size();
  tap({kRightCommand});
  const std::string failed = "start recording failed: audio system not answering";
  // The stand-in answers no opening until it is told to: the failure is the limit's.
  ASSERT_TRUE(wait_for_log(failed)) << log_text();
  EXPECT_EQ(stream_.connections().size(), before) << "no session without a microphone";
  // The capsule's error face leads to the take's microphone-start card (its title in the
  // interface language).
  ASSERT_TRUE(wait_until([&] { return click("capsule-error-details"); })) << log_text();
  EXPECT_TRUE(wait_until([&] {
    const std::string log = log_text();
    return log.find("card: opening severity=Error", log.find(failed)) != std::string::npos;
  })) << log_text();

  alsa.answer();
  speak();
  expect_pasted(kSpoken, mine);
  expect_one_ok_row(kSpoken);
  EXPECT_NE(log_text().find("format=i16 48000 Hz 1 ch -> 16k mono s16le"), std::string::npos)
      << log_text();
  auto rows = history();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].audio_path.has_value());
}

}  // namespace
}  // namespace tq::e2e
