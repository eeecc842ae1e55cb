// The channel of later starts on a real desktop: the socket through which a second start hands
// the running program a sign-in link or asks it to show itself, and through which
// talvo-quorl-trigger hands it a binding's event. It lives in the program's own folder of the
// temporary folder, so that in a temporary folder shared with other users (TMPDIR=/tmp) no
// other user can take its name first; a plain second start shows the main window.

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "real_desktop.h"
#include "support/other_user.h"
#include "support/process.h"
#include "x_front.h"

// Last: Xlib's macros (None, Status, Success) would rename what the headers above declare.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tq::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The names the program's files had in the temporary folder itself, and would have there
// without a folder of its own.
const std::vector<std::string> kPlantedNames = {"talvo-quorl-links.sock", "talvo-quorl.lock",
                                                "talvo-client.lock"};

// Another user listening on a socket at each of `paths`, for the test's length.
std::unique_ptr<ChildProcess> plant_sockets(const std::vector<std::string>& paths) {
  std::vector<std::string> command = {"python3", "-c",
                                      "import socket, sys, time\n"
                                      "held = []\n"
                                      "for path in sys.argv[1:]:\n"
                                      "    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
                                      "    s.bind(path)\n"
                                      "    s.listen(64)\n"
                                      "    held.append(s)\n"
                                      "print('held', flush=True)\n"
                                      "time.sleep(600)\n"};
  command.insert(command.end(), paths.begin(), paths.end());
  return OtherUser::start(command);
}

// The top-level window `name` of process `pid` on the display, found by the window manager's
// client list; 0 when there is none.
unsigned long client_window(Display* d, const std::string& name, int pid) {
  Atom type;
  int format;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  if (XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 4096, False, XA_WINDOW, &type, &format,
                         &count, &after, &data) != Success ||
      !data) {
    return 0;
  }
  const auto* windows = reinterpret_cast<const unsigned long*>(data);
  unsigned long found = 0;
  for (unsigned long i = 0; i < count && !found; ++i) {
    XTextProperty text{};
    if (XGetWMName(d, windows[i], &text) && text.value) {
      const std::string title(reinterpret_cast<const char*>(text.value), text.nitems);
      // A development build's title names it.
      const bool named = title == name || title == name + "(Dev)";
      if (named && window_cardinal(d, windows[i], "_NET_WM_PID") == pid) {
        found = windows[i];
      }
      XFree(text.value);
    }
  }
  XFree(data);
  return found;
}

std::optional<unsigned long> active_window(Display* d) {
  auto value = window_cardinal(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW");
  if (!value) return std::nullopt;
  return static_cast<unsigned long>(*value);
}

class InstanceChannel : public RealDesktopTest {
 protected:
  // Starts the program a second time, as the desktop's menu entry does, and waits for it to end.
  void start_again() {
    auto running = std::move(program_);
    start_program();
    const auto status = program_->wait_exit(60s);
    const std::string output = program_->output();
    program_ = std::move(running);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << output;
  }

  // talvo-quorl-trigger as a desktop's binding runs it; its exit status.
  int run_trigger(const std::string& tmpdir, const char* trigger, const char* kind) {
    ChildProcess child(TQ_TRIGGER_PATH, {{"TMPDIR", tmpdir}}, {trigger, kind});
    const auto status = child.wait_exit(20s);
    EXPECT_TRUE(status && WIFEXITED(*status)) << child.output();
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

  std::size_t shown(const std::string& id) {
    return ask({{"cmd", "shown"}, {"id", id}}).value("shown", std::size_t{0});
  }
};

// Another user of the machine listens first at every name the program's files had in a shared
// temporary folder: the sign-in by the scheme's link (handed over by a second start), the
// trigger's events and the program's start go on as if nobody were there.
TEST_F(InstanceChannel, AnotherUsersSocketsInASharedTemporaryFolderChangeNothing) {
  if (auto reason = OtherUser::unavailable()) GTEST_SKIP() << *reason;
  SharedFolder shared;
  std::vector<std::string> planted;
  for (const std::string& name : kPlantedNames) planted.push_back(shared.path() + "/" + name);
  auto squatter = plant_sockets(planted);
  ASSERT_TRUE(squatter->wait_for_output("held", 30s)) << squatter->output();
  struct stat st {};
  ASSERT_EQ(::lstat(planted[0].c_str(), &st), 0);
  ASSERT_TRUE(S_ISSOCK(st.st_mode));
  ASSERT_EQ(st.st_uid, OtherUser::uid());
  launch_env_["TMPDIR"] = shared.path();

  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(wait_for_log("sign-in link: talvoquorl:// links come to this program")) << log_text();
  EXPECT_EQ(log_count("no channel for later starts"), 0u) << log_text();
  const fs::path own = fs::path(shared.path()) / ("talvo-quorl-" + std::to_string(::geteuid()));
  ASSERT_EQ(::lstat((own / "talvo-quorl-links.sock").c_str(), &st), 0) << log_text();
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());

  grant_permissions();
  ASSERT_NO_FATAL_FAILURE(onboard());
  EXPECT_FALSE(config_text("account_email").empty()) << "signed in\n" << log_text();
  EXPECT_EQ(browser_log().find("loopback listener"), std::string::npos) << browser_log();
  EXPECT_EQ(log_count("the link could not be handed to the running instance"), 0u);
  EXPECT_TRUE(wait_for_log("another Talvo Quorl instance is already running; exiting this one"));

  // A binding's press and release in toggle mode: the release starts a take.
  EXPECT_EQ(run_trigger(shared.path(), "dictation", "press"), 0);
  EXPECT_EQ(run_trigger(shared.path(), "dictation", "release"), 0);
  EXPECT_TRUE(wait_for_audio(1)) << log_text();
  EXPECT_EQ(run_trigger(shared.path(), "dictation", "release"), 0);
  EXPECT_TRUE(wait_for_stop(0)) << log_text();
  squatter->send_signal(SIGKILL);
}

// Where the other user took the program's own folder's name first, the program does not start
// and says why; the trigger says the folder is not this user's and hands nobody its event.
TEST_F(InstanceChannel, AFolderOfAnotherUsersAtTheOwnFoldersNameIsNeverTaken) {
  if (auto reason = OtherUser::unavailable()) GTEST_SKIP() << *reason;
  SharedFolder shared;
  const std::string own = shared.path() + "/talvo-quorl-" + std::to_string(::geteuid());
  auto made = OtherUser::run({"mkdir", "-m", "0777", own});
  ASSERT_TRUE(made.status && WIFEXITED(*made.status) && WEXITSTATUS(*made.status) == 0)
      << made.output;
  auto squatter = plant_sockets({own + "/talvo-quorl-links.sock"});
  ASSERT_TRUE(squatter->wait_for_output("held", 30s)) << squatter->output();

  ChildProcess trigger(TQ_TRIGGER_PATH, {{"TMPDIR", shared.path()}}, {"dictation", "release"});
  const auto status = trigger.wait_exit(20s);
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_NE(trigger.output().find("belongs to another user"), std::string::npos)
      << trigger.output();

  launch_env_["TMPDIR"] = shared.path();
  start_program();
  const auto ended = program_->wait_exit(60s);
  ASSERT_TRUE(ended && WIFEXITED(*ended)) << program_->output();
  EXPECT_NE(log_text().find("belongs to another user"), std::string::npos) << log_text();
  EXPECT_NE(log_text().find("not starting"), std::string::npos) << log_text();
  earlier_output_ += program_->output();
  program_.reset();
  squatter->send_signal(SIGKILL);
}

// Started again from the desktop's menu, the program shows its main window in front, as opening
// a running application on a Mac activates it: with its windows closed (as the onboarding leaves
// it, in the tray alone), and with the main window behind another application's. The second
// start still says at WARN that it leaves.
TEST_F(InstanceChannel, ASecondStartRaisesTheRunningInstancesMainWindow) {
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  Display* d = open_forgiving_display(desktop_->x().display_name());
  ASSERT_NE(d, nullptr);
  const int pid = program_->pid();
  ASSERT_TRUE(wait_until([&] { return client_window(d, "Talvo Quorl", pid) == 0; }))
      << "a window stayed open after the onboarding\n"
      << log_text();
  ASSERT_EQ(shown("home-stats"), 0u);

  start_again();
  EXPECT_EQ(log_count("another Talvo Quorl instance is already running; exiting this one"), 1u)
      << log_text();
  EXPECT_EQ(log_count("the running instance did not show its window"), 0u) << log_text();
  unsigned long main = 0;
  ASSERT_TRUE(wait_until([&] { return (main = client_window(d, "Talvo Quorl", pid)) != 0; }))
      << "the main window did not come\n"
      << log_text();
  EXPECT_TRUE(wait_until([&] { return shown("home-stats") == 1; })) << log_text();
  EXPECT_TRUE(wait_until([&] { return active_window(d) == main; }))
      << "the main window is not the active one";

  TargetApp* other = start_target();
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(wait_until([&] {
    return front_pids(desktop_->x().display_name()).active == other->pid();
  })) << "the other application did not come to the front";
  start_again();
  EXPECT_TRUE(wait_until([&] { return active_window(d) == main; }))
      << "the main window was not raised over the other application";
  EXPECT_EQ(client_window(d, "Talvo Quorl", pid), main) << "the same window, not a second one";
  EXPECT_EQ(log_count("another Talvo Quorl instance is already running; exiting this one"), 2u);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace tq::test
