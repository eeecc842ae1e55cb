// A logout or a service manager ends the program with a signal at any moment, also while a take's
// history row waits for its paste's keystroke: the row is written before the program ends by
// the signal.

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <numeric>
#include <string>

#include "e2e/e2e_fixture.h"

namespace tq::e2e {
namespace {

namespace fs = std::filesystem;

std::string sentence(std::size_t n) { return "Sentence number " + std::to_string(n + 1) + "."; }

class Signals : public E2eTest {
 protected:
  // Sends `sig` and expects the program to end by it.
  void end_by(int sig) {
    program_->send_signal(sig);
    auto status = program_->wait_exit(20s);
    ASSERT_TRUE(status.has_value()) << "the program did not end on " << sig;
    earlier_output_ += program_->output();
    program_.reset();
    ASSERT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), sig) << "ended by the signal, as before";
  }
};

std::size_t bytes_heard(const peers::StreamConnection& c) {
  const auto sizes = c.binary_sizes();
  return std::accumulate(sizes.begin(), sizes.end(), std::size_t{0});
}

// A logout while the person speaks, or while the final text is awaited: the take's row (a failed
// one, as for a lost connection) and its recording with all that was said are written before
// the signal ends the program.
struct LogoutCase {
  const char* name;
  int sig;
  bool stopped;
};

class LogoutDuringATake : public Signals, public ::testing::WithParamInterface<LogoutCase> {};

TEST_P(LogoutDuringATake, WritesItsRowAndRecordingFirst) {
  const LogoutCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  focus_editor();
  // The server hears the take and never answers it.
  stream_.push_script(peers::Script{});
  tap({kRightCommand});
  ASSERT_TRUE(wait_for_audio(1)) << log_text();
  if (c.stopped) {
    tap({kRightCommand});
    ASSERT_TRUE(wait_for_stop(0)) << log_text();
  }
  const std::size_t heard = bytes_heard(stream_.connections()[0]);
  ASSERT_NO_FATAL_FAILURE(end_by(c.sig));

  const auto rows = history();
  ASSERT_EQ(rows.size(), 1u) << log_text();
  EXPECT_EQ(rows[0].status, "error");
  ASSERT_TRUE(rows[0].audio_path.has_value()) << log_text();
  ASSERT_TRUE(fs::exists(*rows[0].audio_path));
  EXPECT_GE(fs::file_size(*rows[0].audio_path), 44 + heard) << "all that was said";
  EXPECT_EQ(log_count(std::string("ending on ") + (c.sig == SIGTERM ? "SIGTERM" : "SIGHUP") +
                      " once what is held is written"),
            1u)
      << log_text();
}

INSTANTIATE_TEST_SUITE_P(
    Signals, LogoutDuringATake,
    ::testing::Values(LogoutCase{"SigtermWhileSpeaking", SIGTERM, false},
                      LogoutCase{"SighupWhileSpeaking", SIGHUP, false},
                      LogoutCase{"SigtermWhileTheFinalIsAwaited", SIGTERM, true},
                      LogoutCase{"SighupWhileTheFinalIsAwaited", SIGHUP, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Signals, SigtermWhileATakesRowWaitsForItsPasteWritesTheRowFirst) {
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  copy_as_the_person("the person's own copied words");
  focus_editor();
  // A slow editor: it reads the pasteboard almost 5 s after each Command-V, so each next take's
  // paste waits that long for the previous text to be read, and the take's row waits with it.
  must({{"cmd", "editor_reads"}, {"after_ms", 4900}});
  constexpr std::size_t kMostTakes = 4;
  for (std::size_t n = 0; n < kMostTakes; ++n)
    stream_.push_script(peers::final_on_stop(sentence(n)));

  // Takes one after the other, each started once the previous one's keystroke went out, until a
  // take's final text has come while its paste still waits (a loaded machine may take longer
  // than the wait for one take).
  std::size_t takes = 0;
  bool held = false;
  while (!held && takes < kMostTakes) {
    speak();
    ++takes;
    ASSERT_TRUE(wait_until([&] { return log_count("result: route=insert") == takes; }))
        << log_text();
    held = takes > 1 && log_count("result: paste succeeded") == takes - 1 &&
           history().size() == takes - 1;
    if (!held) {
      ASSERT_TRUE(wait_until([&] { return log_count("result: paste succeeded") == takes; }))
          << log_text();
    }
  }
  ASSERT_TRUE(held) << "no take's row was ever seen waiting for its paste\n" << log_text();

  program_->send_signal(SIGTERM);
  auto status = program_->wait_exit(20s);
  ASSERT_TRUE(status.has_value()) << "the program did not end on SIGTERM";
  earlier_output_ += program_->output();
  program_.reset();
  ASSERT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), SIGTERM) << "ended by the signal, as before";

  const auto rows = history();
  ASSERT_EQ(rows.size(), takes) << log_text();
  EXPECT_EQ(rows.back().status, "ok");
  EXPECT_EQ(rows.back().cleaned_text, sentence(takes - 1));
  ASSERT_TRUE(rows.back().audio_path.has_value());
  EXPECT_TRUE(fs::exists(*rows.back().audio_path));
  EXPECT_EQ(log_count("ending on SIGTERM once what is held is written"), 1u) << log_text();
}

// A kill at any moment of a take loses at most its last second: its audio reaches the disk as it
// is captured, and the next start turns what the killed run left into the take's "error" row
// with its recording (unless the take's own row was written first).
class KillDuringATake : public Signals, public ::testing::WithParamInterface<bool> {};

TEST_P(KillDuringATake, LosesAtMostTheLastSecond) {
  const bool after_the_final = GetParam();
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  focus_editor();
  if (after_the_final) {
    speak();
    ASSERT_TRUE(wait_for_log("result: route=insert")) << log_text();
  } else {
    stream_.push_script(peers::Script{});
    tap({kRightCommand});
    ASSERT_TRUE(wait_for_audio(1)) << log_text();
    // Two and a half seconds said: more than the second a kill may cost.
    ASSERT_TRUE(wait_until([&] { return bytes_heard(stream_.connections()[0]) >= 80000; }))
        << log_text();
  }
  program_->send_signal(SIGKILL);
  const std::size_t heard = bytes_heard(stream_.connections()[0]);
  ASSERT_TRUE(program_->wait_exit(20s).has_value());
  earlier_output_ += program_->output();
  program_.reset();

  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(wait_until([&] {
    auto all = history();
    return !all.empty() && all.back().audio_path.has_value();
  })) << log_text();
  const auto rows = history();
  ASSERT_EQ(rows.size(), 1u) << log_text();
  // Its own row when that was written before the kill.
  EXPECT_TRUE(rows[0].status == "error" || (after_the_final && rows[0].status == "ok"))
      << rows[0].status;
  ASSERT_TRUE(fs::exists(*rows[0].audio_path));
  EXPECT_GE(fs::file_size(*rows[0].audio_path) + 32000, 44 + heard) << "at most a second lost";
}

INSTANTIATE_TEST_SUITE_P(Signals, KillDuringATake, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "RightAfterTheFinal" : "MidTake");
});

}  // namespace
}  // namespace tq::e2e
