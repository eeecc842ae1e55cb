// A logout's SIGTERM while the program's main thread cannot draw: the display's server stops
// answering in the middle of a take (its process stopped), so the next paint of the capsule
// holds the main thread. The program still ends by the signal within its bound, and the take's
// row, which the main thread could not write, is written from the signal's side first.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
#include <string>

#include "real_desktop.h"

namespace tq::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The process of the X server serving `display` (":N"); none when it is not found.
std::optional<pid_t> server_of(const std::string& display) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("Xvfb") == std::string::npos) continue;
    if (text.find(std::string(1, '\0') + display + std::string(1, '\0')) == std::string::npos &&
        !text.ends_with(std::string(1, '\0') + display)) {
      continue;
    }
    try {
      return static_cast<pid_t>(std::stoi(entry.path().filename().string()));
    } catch (...) {
    }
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

  const auto server = server_of(desktop_->x().display_name());
  ASSERT_TRUE(server) << "no X server for " << desktop_->x().display_name();
  ASSERT_EQ(::kill(*server, SIGSTOP), 0);
  // The capsule's level meter draws all the time: the main thread is held once the display's
  // socket is full, and then answers nothing on the control channel (its commands run there).
  const bool held = ask({{"cmd", "shown"}, {"id", "home-stats"}}).is_null();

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
