// A take whose final text is 5 MB, with the main window open on Home as every start opens it:
// the real talvo-quorl on the benchmarks' real desktop (bench/desktop_road.h: Xvfb, openbox, a
// private bus, the development server's peers on loopback, signed in), dictating into the
// benchmarks' GTK 3 sink, which reads a paste's text and keeps only its length. While the text
// lands, is written to the history and shown as Home's newest entry, the program keeps answering
// its control channel, whose commands run on the main thread, and five seconds after the text
// landed its resident memory is back within 20 MiB of what it held at rest. Started again with
// that row in its history, it shows the row on Home as it starts and answers the same way.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "desktop_road.h"
#include "peers/recognition_peer.h"
#include "resident.h"

namespace tq::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// With the desktop's Secret Service, which keeps the sign-in for the starts after the first.
class Road : public bench::DesktopRoad {
 public:
  Road() { options_.secret_service = true; }
  using E2eTest::ask;
  using E2eTest::launch;
};

// Sentences as a person dictates them, in one paragraph, up to `bytes`.
std::string long_text(std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += "Dictated sentence, one of many in a take that went on. ";
  text.resize(bytes);
  return text;
}

// No layout of the long text holds the main thread: that took it minutes. The goal is a frame's
// budget, and Home's and History's builds over 5 MB meet it (bench/long_entry_bench.cpp); what
// else a take of megabytes does on the main thread as it lands (its paste and the person's
// clipboard given back, its row written) still takes a few hundred milliseconds of it, so
// the bound here is a second.
constexpr auto kLongestAnswer = 1s;

double resident_mib(pid_t pid) {
  return static_cast<double>(bench::resident_kib(pid).value_or(0)) / 1024.0;
}

// The control channel asked over and over while `busy` holds and for `after` once it no longer
// does: the longest the main thread took to answer, and whether every question was answered.
struct Answers {
  Clock::duration longest{};
  int asked = 0;
  int unanswered = 0;
};

class LongTake : public ::testing::Test {
 protected:
  // How many of Home's newest-entry texts are shown, asked on the main thread; the span of the
  // question goes into `answers`.
  std::optional<std::size_t> shown_newest(Answers& answers) {
    const Clock::time_point asked = Clock::now();
    const nlohmann::json answer = road_.ask({{"cmd", "shown"}, {"id", "home-last-text"}});
    answers.longest = std::max(answers.longest, Clock::now() - asked);
    ++answers.asked;
    if (!answer.is_object() || answer.value("ok", false) != true) {
      ++answers.unanswered;
      return std::nullopt;
    }
    return answer.value("shown", std::size_t{0});
  }

  // The sink's count of pastes and the characters of the last one, once it has read `pastes`.
  std::optional<std::size_t> read_chars(const bench::BenchTarget& sink, int pastes) {
    const nlohmann::json report = sink.report();
    if (!report.is_object() || report.value("pastes", 0) < pastes) return std::nullopt;
    return report.value("chars", std::size_t{0});
  }

  // Stopped and started again, as a person's next login starts it: this start opens the main
  // window on Home (the first one opened the onboarding). Done once it hears the display's keys
  // again with its dictionaries built.
  void restart() {
    const std::size_t keys = road_.log_count("system-wide keys from XInput2");
    const std::size_t ready = road_.log_count("screen term dictionaries ready");
    road_.stop();
    road_.launch();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(road_.wait_until(
        [&] {
          return road_.log_count("system-wide keys from XInput2") > keys &&
                 road_.log_count("screen term dictionaries ready") > ready;
        },
        60s))
        << road_.log_tail();
  }

  Road road_;
};

TEST_F(LongTake, AFiveMegabyteFinalWithHomeOpenLeavesTheProgramAnsweringAndItsMemoryBack) {
  const std::string text = long_text(5'000'000);
  road_.stream().push_script(peers::final_on_stop(e2e::kSpoken));
  road_.stream().push_script(peers::final_on_stop(text));
  ASSERT_EQ(road_.open(false), "");
  ASSERT_NO_FATAL_FAILURE(restart());
  // The person's own clipboard, given back after each paste: the program keeps no clipboard of
  // its own afterwards.
  auto copied = road_.copy_in_another_app("the person's own copied words");
  ASSERT_NE(copied, nullptr);
  std::string error;
  auto sink = road_.start_bench_target({"sink"}, &error);
  ASSERT_NE(sink, nullptr) << error;

  // An ordinary take: Home shows it, and the program comes to rest.
  ASSERT_TRUE(road_.dictate()) << road_.log_tail();
  ASSERT_TRUE(road_.wait_until([&] { return read_chars(*sink, 1).has_value(); }, 30s))
      << road_.log_tail();
  Answers resting_answers;
  ASSERT_TRUE(road_.wait_until([&] { return shown_newest(resting_answers) == 1u; }, 10s))
      << "Home does not show the newest entry\n"
      << road_.log_tail();
  (void)road_.wait_until([] { return false; }, 3s);
  const double resting = resident_mib(road_.program_pid());
  ASSERT_GT(resting, 0);

  // The 5 MB take: asked every poll from its stop until five seconds after the text landed.
  ASSERT_TRUE(road_.dictate()) << road_.log_tail();
  Answers answers;
  std::optional<Clock::time_point> landed;
  double after_5s = 0;
  const bool done = road_.wait_until(
      [&] {
        (void)shown_newest(answers);
        if (!landed && read_chars(*sink, 2)) landed = Clock::now();
        if (!landed || Clock::now() - *landed < 5s) return false;
        after_5s = resident_mib(road_.program_pid());
        return true;
      },
      120s);
  ASSERT_TRUE(done) << "the large take did not land\n" << road_.log_tail();
  EXPECT_EQ(read_chars(*sink, 2), text.size()) << "the text did not land whole";
  EXPECT_EQ(answers.unanswered, 0) << answers.asked << " asked";
  EXPECT_LE(answers.longest, kLongestAnswer)
      << std::chrono::duration_cast<std::chrono::milliseconds>(answers.longest).count() << " ms";
  EXPECT_LE(after_5s, resting + 20) << "resting " << resting << " MiB";
  EXPECT_EQ(shown_newest(answers), 1u) << "Home shows the long take as its newest entry";

  // Started again, the program finds the row in its history and Home shows it as it opens.
  ASSERT_NO_FATAL_FAILURE(restart());
  Answers restarted;
  std::optional<Clock::time_point> shown;
  double restarted_5s = 0;
  const bool settled = road_.wait_until(
      [&] {
        if (shown_newest(restarted) == 1u && !shown) shown = Clock::now();
        if (!shown || Clock::now() - *shown < 5s) return false;
        restarted_5s = resident_mib(road_.program_pid());
        return true;
      },
      60s);
  ASSERT_TRUE(settled) << "Home does not show the long take after a restart\n" << road_.log_tail();
  EXPECT_EQ(restarted.unanswered, 0) << restarted.asked << " asked";
  EXPECT_LE(restarted.longest, kLongestAnswer)
      << std::chrono::duration_cast<std::chrono::milliseconds>(restarted.longest).count() << " ms";
  EXPECT_LE(restarted_5s, resting + 20) << "resting " << resting << " MiB";
  road_.stop();
}

}  // namespace
}  // namespace tq::test
