#include "os/browser.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include <sys/wait.h>

#include <csignal>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "account/login.h"
#include "base/files.h"
#include "os/linux/host.h"
#include "os/linux/xdg_open.h"
#include "os/sim/browser.h"
#include "os/sim/world.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace tq::os {
namespace {

using namespace std::chrono_literals;

// A stand-in "xdg-open" on the search path that writes the arguments it was given, one per line.
class SystemBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bin());
    test::write_text(bin() / "xdg-open",
                     "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n");
    ::chmod((bin() / "xdg-open").c_str(), 0755);
    ASSERT_EQ(::mkfifo(fifo().c_str(), 0600), 0);
    env_.set("PATH", bin().string() + ":/usr/bin:/bin");
    world_->set_host(linux_desktop::host());
    sim::browser().set_opens_system_browser(true);
  }

  std::filesystem::path bin() const { return home_.root() / "bin"; }

  // What the stand-in wrote, read from a pipe as it arrives (at most a few seconds of real time).
  std::string arguments() {
    base::UniqueFd fd(::open(fifo().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (fd) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd.get(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[512];
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        break;  // the stand-in closed its end
      }
    }
    return out;
  }
  std::filesystem::path fifo() const { return bin() / "xdg-open.args"; }

  sim::FreshWorld world_;
  test::TempHome home_;
  test::EnvGuard env_;
};

TEST_F(SystemBrowserTest, HandsTheUrlOverAsOneArgumentWithoutAShell) {
  const std::string url = "http://127.0.0.1:1/app/login?challenge=a b;$(touch x)&scheme=talvoquorl";
  ASSERT_TRUE(open_in_browser(url).ok());
  EXPECT_EQ(arguments(), url + "\n");
  EXPECT_EQ(sim::browser().opened(), std::vector<std::string>{url});
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "x"));
}

TEST_F(SystemBrowserTest, ABrowserThatCannotStartIsLogged) {
  env_.set("PATH", (home_.root() / "empty").string());
  test::LogCapture logs;
  login::open_browser("http://127.0.0.1:1/app/login");
  EXPECT_EQ(logs.messages_starting_with("failed to open browser"),
            std::vector<std::string>{"failed to open browser: " + base::errno_text(ENOENT)});
}

// xdg-open that finds no browser prints "no method available" and ends with status 3: the program
// hears of it, logs it at WARN and hands the reason on.
TEST_F(SystemBrowserTest, AnOpenerThatGivesUpLaterIsLoggedAndReported) {
  test::write_text(
      bin() / "xdg-open",
      "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
  ::chmod((bin() / "xdg-open").c_str(), 0755);
  test::LogCapture logs;
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> reported;
  login::open_browser("http://127.0.0.1:1/app/login?challenge=c", [&](std::string reason) {
    std::lock_guard lock(mutex);
    reported = std::move(reason);
    changed.notify_all();
  });
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return reported.has_value(); }));
  EXPECT_EQ(*reported, "xdg-open found no way to open it (exit status 3)");
  EXPECT_EQ(logs.messages_starting_with("failed to open browser"),
            std::vector<std::string>{"failed to open browser: " + *reported});
  EXPECT_EQ(logs.at_level(log::Level::Warn).size(), 1u);
}

TEST(XdgOpenStatus, EachWayOfEndingGivesItsReason) {
  auto exited = [](int code) { return code << 8; };  // as waitpid reports an exit
  EXPECT_EQ(xdg::failure_of(exited(0)), std::nullopt);
  EXPECT_EQ(xdg::failure_of(exited(1)), "xdg-open failed (exit status 1)");
  EXPECT_EQ(xdg::failure_of(exited(2)),
            "xdg-open was given a page that does not exist (exit status 2)");
  EXPECT_EQ(xdg::failure_of(exited(3)), "xdg-open found no way to open it (exit status 3)");
  EXPECT_EQ(xdg::failure_of(exited(4)), "xdg-open could not open it (exit status 4)");
  EXPECT_EQ(xdg::failure_of(SIGKILL), "xdg-open was ended by signal 9");
}

}  // namespace
}  // namespace tq::os
