#include "os/browser.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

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
    env_.set("PATH", bin().string() + ":/usr/bin:/bin");
    sim::browser().reset();
    sim::browser().set_opens_system_browser(true);
  }
  void TearDown() override { sim::browser().reset(); }

  std::filesystem::path bin() const { return home_.root() / "bin"; }

  // What the stand-in wrote, once it has run (at most a few seconds of real time).
  std::string arguments() {
    auto file = bin() / "xdg-open.args";
    for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i)
      std::this_thread::sleep_for(10ms);
    for (int i = 0; i < 100; ++i) {
      std::string text = test::read_text(file);
      if (!text.empty() && text.back() == '\n') return text;
      std::this_thread::sleep_for(10ms);
    }
    return test::read_text(file);
  }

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
