#include "os/browser.h"

#include "os/desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "support/other_user.h"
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

void expect_private(const std::filesystem::path& path, bool folder) {
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
  EXPECT_EQ(folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode), true) << path;
  EXPECT_EQ(st.st_uid, ::geteuid()) << path;
  EXPECT_EQ(st.st_mode & 07777, folder ? 0700u : 0600u) << path;
}

// The address, with the attempt's challenge and port, stands in no process's arguments: the
// opener gets, as its one argument and without a shell, a page of this user's alone that sends
// the browser on to it.
TEST_F(SystemBrowserTest, HandsOverAPrivatePageThatSendsTheBrowserOnToTheUrl) {
  env_.set("TMPDIR", home_.tmp().string());
  const std::string url =
      "http://127.0.0.1:1/app/login?challenge=a b;$(touch x)&scheme=talvoquorl&loopback_port=9";
  ASSERT_TRUE(desktop().browser.open(url, {}).ok());
  const std::string args = arguments();
  ASSERT_TRUE(args.ends_with("\n")) << args;
  const std::filesystem::path page = args.substr(0, args.size() - 1);
  EXPECT_EQ(page.filename(), "sign-in.html");
  EXPECT_EQ(args.find("challenge"), std::string::npos) << args;
  ASSERT_NO_FATAL_FAILURE(expect_private(page, false));
  ASSERT_NO_FATAL_FAILURE(expect_private(page.parent_path(), true));
  EXPECT_EQ(page.parent_path().parent_path(), home_.tmp());
  EXPECT_EQ(test::read_text(page), xdg::forwarding_page(url));
  EXPECT_EQ(sim::browser().opened(), std::vector<std::string>{url});
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "x"));
}

TEST(ForwardingPage, SendsTheBrowserOnWithTheUrlEscapedForHtml) {
  const std::string page =
      xdg::forwarding_page("https://api.example/app/login?challenge=c&scheme=s\"><b x='1'>");
  const std::string escaped =
      "https://api.example/app/login?challenge=c&amp;scheme=s&quot;&gt;&lt;b x=&apos;1&apos;&gt;";
  EXPECT_NE(page.find("\n<meta http-equiv=\"refresh\" content=\"0; url=" + escaped + "\">\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<a href=\"" + escaped + "\">"), std::string::npos) << page;
  EXPECT_NE(page.find("<meta name=\"referrer\" content=\"no-referrer\">"), std::string::npos);
  EXPECT_EQ(page.find("<b "), std::string::npos);
}

// The newest few pages stay for the browser to load; older ones go with their folders.
TEST(ForwardingPage, OnlyTheNewestPagesAreKept) {
  test::TempHome home;
  test::EnvGuard env;
  env.set("TMPDIR", home.tmp().string());
  std::vector<std::filesystem::path> pages;
  for (int i = 0; i < 6; ++i) {
    auto page =
        xdg::write_forwarding_page("http://127.0.0.1:1/app/login?challenge=" + std::to_string(i));
    ASSERT_TRUE(page) << page.error();
    pages.push_back(page.value());
  }
  EXPECT_FALSE(std::filesystem::exists(pages[0].parent_path()));
  EXPECT_FALSE(std::filesystem::exists(pages[1].parent_path()));
  for (int i = 2; i < 6; ++i) EXPECT_TRUE(std::filesystem::exists(pages[i])) << i;
}

// As another user of the machine sees it, with the temporary folder shared: the opener's
// arguments (which any user can read) hold no address, its page cannot be read, and the
// opener's environment holds none either.
TEST_F(SystemBrowserTest, AnotherUserSeesNeitherTheAddressNorItsPage) {
  if (auto reason = test::OtherUser::unavailable()) GTEST_SKIP() << *reason;
  test::SharedFolder shared;
  env_.set("TMPDIR", shared.path());
  // It stays running, without a child, until it is ended.
  ASSERT_EQ(::mkfifo((bin() / "xdg-open.hold").c_str(), 0600), 0);
  test::write_text(bin() / "xdg-open",
                   "#!/bin/bash\nprintf '%s\\n' \"$$\" \"$@\" > \"$0.args\"\n"
                   "read -r -t 60 _ <> \"$0.hold\"\n");
  const std::string challenge = "Zq7challengeXw3";
  const std::string url = "http://127.0.0.1:1/app/login?challenge=" + challenge +
                          "&scheme=talvoquorl&loopback_port=41234";
  ASSERT_TRUE(desktop().browser.open(url, {}).ok());
  const std::string args = arguments();
  const auto lf = args.find('\n');
  ASSERT_NE(lf, std::string::npos) << args;
  const pid_t pid = std::stoi(args.substr(0, lf));
  const std::string page = args.substr(lf + 1, args.size() - lf - 2);

  auto cmdline = test::OtherUser::run({"cat", "/proc/" + std::to_string(pid) + "/cmdline"});
  EXPECT_TRUE(cmdline.status && WIFEXITED(*cmdline.status) && WEXITSTATUS(*cmdline.status) == 0)
      << cmdline.output;
  EXPECT_NE(cmdline.output.find(page), std::string::npos) << "read what others can read";
  EXPECT_EQ(cmdline.output.find(challenge), std::string::npos) << cmdline.output;
  EXPECT_EQ(cmdline.output.find("41234"), std::string::npos) << cmdline.output;
  // Nor does any other process's, the opener's children included.
  auto every = test::OtherUser::run({"sh", "-c", "cat /proc/[0-9]*/cmdline 2>/dev/null; true"});
  EXPECT_NE(every.output.find(page), std::string::npos) << "read every process's arguments";
  EXPECT_EQ(every.output.find(challenge), std::string::npos);

  auto read_page = test::OtherUser::run({"cat", page});
  EXPECT_TRUE(read_page.status && WIFEXITED(*read_page.status) &&
              WEXITSTATUS(*read_page.status) != 0);
  EXPECT_EQ(read_page.output.find(challenge), std::string::npos) << read_page.output;

  const std::string environ_text = test::read_text("/proc/" + std::to_string(pid) + "/environ");
  EXPECT_EQ(environ_text.find(challenge), std::string::npos);
  EXPECT_NE(test::read_text(page).find(challenge), std::string::npos) << "the page is ours";
  ::kill(pid, SIGKILL);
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
