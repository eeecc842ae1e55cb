// A logout or a service manager ends the program with a signal at any moment, also while a take's
// history row waits for its paste's keystroke: the row is written before the program ends by
// the signal.

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "e2e/e2e_fixture.h"

namespace tq::e2e {
namespace {

namespace fs = std::filesystem;

std::string sentence(std::size_t n) { return "Sentence number " + std::to_string(n + 1) + "."; }

class Signals : public E2eTest {};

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

}  // namespace
}  // namespace tq::e2e
