#include "os/browser.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "account/login.h"
#include "base/files.h"
#include "os/sim/browser.h"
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
    sim::browser().reset();
    sim::browser().set_opens_system_browser(true);
  }
  void TearDown() override { sim::browser().reset(); }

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

}  // namespace
}  // namespace tq::os
