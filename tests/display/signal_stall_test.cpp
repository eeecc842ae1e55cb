// A logout's SIGTERM while the program's main thread cannot draw: the display's server stops
// answering in the middle of a take (its process stopped), so the next paint of the capsule
// holds the main thread. The program still ends by the signal within its bound, and the take's
// row, which the main thread could not write, is written from the signal's side first.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <string>

#include "real_desktop.h"
#include "x_front.h"

namespace tq::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The X server this test started (the desktop's own Xvfb, a child of this process); none when
// there is none.
std::optional<pid_t> own_x_server() {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string pid, name, state;
    long parent = 0;
    if (!(in >> pid >> name >> state >> parent)) continue;
    if (name == "(Xvfb)" && parent == ::getpid()) return static_cast<pid_t>(std::stol(pid));
  }
  return std::nullopt;
}

using SignalWhileNothingDraws = RealDesktopTest;

TEST_F(SignalWhileNothingDraws, SigtermEndsTheProgramWithinItsBoundAndTheTakeIsKept) {
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  // The server hears the take and never answers it.
  stream_.push_script(peers::Script{});
  const std::size_t take = stream_.connections().size();
  ASSERT_TRUE(type_chord(desktop_->x().display_name(), {134}));
  ASSERT_TRUE(wait_for_audio(take + 1)) << log_text();
  const auto sizes = stream_.connections()[take].binary_sizes();
  const std::size_t heard = std::accumulate(sizes.begin(), sizes.end(), std::size_t{0});

  const auto server = own_x_server();
  ASSERT_TRUE(server) << "no X server of the test's own";
  ASSERT_EQ(::kill(*server, SIGSTOP), 0);
  // A later start asks for the main window, as the desktop's menu would: the main thread
  // creates and paints it on a display that answers nothing, and is held there; the control
  // channel, whose commands run there, then says it did not answer.
  auto env = program_env(home_.home().string(), home_.tmp().string(), home_.runtime().string());
  for (const auto& [name, value] : launch_env_) env[name] = value;
  ChildProcess later(program_path_, env);
  ASSERT_TRUE(later.wait_exit(30s).has_value()) << later.output();
  const auto answer = ask({{"cmd", "shown"}, {"id", "home-stats"}});
  const bool held =
      answer.is_null() || answer.value("error", std::string()) == "the main thread did not answer";

  const auto signalled = std::chrono::steady_clock::now();
  program_->send_signal(SIGTERM);
  const auto status = program_->wait_exit(20s);
  const auto took = std::chrono::steady_clock::now() - signalled;
  ::kill(*server, SIGCONT);
  ASSERT_TRUE(status.has_value()) << "the program did not end on SIGTERM";
  earlier_output_ += program_->output();
  program_.reset();
  ASSERT_TRUE(held) << "the main thread was never held: nothing was tried\n" << log_text();
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "status " << *status;
  std::printf(
      "SIGTERM with the main thread held: ended after %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_EQ(log_count("SIGTERM: the main thread did not answer within 3000 ms; what it left on "
                      "disk is written from the signal's thread"),
            1u)
      << log_text();

  // Written before the end, from the signal's side: the take's row, a failed one, with all that
  // was heard.
  const auto rows = history();
  ASSERT_EQ(rows.size(), 1u) << log_text();
  EXPECT_EQ(rows[0].status, "error");
  ASSERT_TRUE(rows[0].audio_path.has_value()) << log_text();
  ASSERT_TRUE(fs::exists(*rows[0].audio_path));
  EXPECT_GE(fs::file_size(*rows[0].audio_path), 44 + heard) << "all that was heard";
}

}  // namespace
}  // namespace tq::test
