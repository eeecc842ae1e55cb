/*
 * Drives the control channel end to end: a Unix stream socket that takes JSON commands, a line
 * apiece, and answers with JSON lines. A client thread sends the commands while the test's own
 * thread plays the main thread and runs a manual executor, without which queued commands would not
 * be answered. The tests then compare the answers with the state of the simulated desktop. Cases
 * about deadlines, client counts and stopping start further channels with limits of their own in
 * the same private folder. The last tests check the rules for that folder and for the default
 * socket path.
 */
#include "os/linux/control_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "kit/button.h"
#include "os/desktop.h"
#include "os/global_hotkeys.h"
#include "os/linux/dev_desktop.h"
#include "os/os_test_app.h"
#include "os/privacy.h"
#include "os/sim/hotkeys.h"
#include "os/sim/keyboard.h"
#include "os/sim/pasteboard.h"
#include "os/sim/privacy.h"
#include "os/sim/workspace.h"
#include "os/sim/world.h"
#include "os/synthetic_events.h"
#include "os/workspace.h"
#include "support/eventually.h"
#include "support/mac_keys.h"
#include "support/manual_executor.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace tq::os::linux_desktop {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

using test_support::os_app;

// Yields an empty descriptor when the connection is refused or the path is absent, so callers test
// it before use. The address is zeroed first and snprintf ends the path with a null byte; a path
// longer than sun_path is cut short and would name another file.
base::UniqueFd connect_to(const fs::path& path) {
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  return fd;
}

// Reads one line (without its line feed); empty once the channel hung up.
std::string read_line(int fd) {
  // Reading byte by byte leaves whatever follows the line feed in the socket, so the next call on
  // the same connection starts exactly at the next answer. If the peer hangs up in the middle of a
  // line, the part received so far is returned.
  std::string line;
  char c;
  while (::recv(fd, &c, 1, 0) == 1) {
    if (c == '\n') return line;
    line.push_back(c);
  }
  return line;
}

// One whole line read in blocks, as a client with a single answer to come reads it; none when the
// channel neither answered nor hung up within `limit`.
std::optional<std::string> read_line_within(int fd, std::chrono::milliseconds limit) {
  // Blocks may reach past the line feed, and those extra bytes are lost with this buffer, which is
  // why this suits only a client that expects a single answer.
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto end = got.find('\n'); end != std::string::npos) return got.substr(0, end);
    // Rounded up to whole milliseconds: with 0.4 ms left, cutting off would give 0 and end the
    // wait before the deadline, while rounding up polls for 1 ms more.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll is not judged here; the loop goes round and the deadline
    // check above decides whether to give up.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char block[4096];
    ssize_t n = ::recv(fd, block, sizeof block, 0);
    // End of stream or a receive error counts as a hang-up and gives the text so far. An empty
    // string therefore means "closed without a word", which callers tell apart from nullopt,
    // "still held".
    if (n <= 0) return got;
    got.append(block, static_cast<std::size_t>(n));
  }
}

// Whether the channel still holds the connection: nothing to read, no end of stream.
bool still_open(int fd) {
  // A zero timeout makes this a snapshot that does not block. A closed peer makes the socket
  // readable, so both an unread answer and an end of stream give a result other than 0.
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

// A client that sends the start of a command a byte at a time, every `every`, and never its end.
class Trickler {
 public:
  // The thread starts in the constructor's body, once the descriptor and the stop flag exist. It
  // takes the interval by value because the parameter is gone when the constructor returns.
  Trickler(const fs::path& path, std::chrono::milliseconds every) : fd_(connect_to(path)) {
    thread_ = std::thread([this, every] {
      const std::string_view start = R"({"cmd":"copy","text":")";
      for (std::size_t i = 0; !stop_.load(); ++i) {
        // The first 22 bytes open a JSON string, and from the 23rd on it is filled with x. Neither
        // a closing quote nor a line feed is sent, so the line stays unfinished however long this
        // runs.
        const char c = i < start.size() ? start[i] : 'x';
        // Once the channel has closed the connection the send fails and the thread ends. Without
        // MSG_NOSIGNAL that write would raise SIGPIPE, whose default action kills the whole test
        // process.
        if (::send(fd_.get(), &c, 1, MSG_NOSIGNAL) != 1) return;
        std::this_thread::sleep_for(every);
      }
    });
  }
  ~Trickler() {
    // The flag must be set before the join, or the join could wait forever. It may still last one
    // sleep interval. The descriptor is closed only afterwards, when the members are destroyed, so
    // the thread does not write to a closed one.
    stop_.store(true);
    thread_.join();
  }
  int fd() const { return fd_.get(); }

 private:
  base::UniqueFd fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The mode is set by chmod because create_directories is subject to the umask and leaves an
// existing folder's mode alone. With a umask of 022, a wanted 0777 would otherwise come out as
// 0755.
void make_private(const fs::path& folder, mode_t mode = 0700) {
  fs::create_directories(folder);
  ::chmod(folder.c_str(), mode);
}

// Gives a test a running channel in a private folder, with the development editor in front and its
// text field empty. Members are destroyed in reverse order, so the executor, declared before the
// channel, outlives it.
class ControlChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    os_app();
    folder_ = home_.runtime() / "talvo-quorl";
    make_private(folder_);
    auto started = ControlChannel::start(executor_, folder_ / "control.sock");
    ASSERT_TRUE(started.ok()) << started.error();
    channel_ = std::move(started.value());
    // The editor is reached through a function, not owned by the fixture, so its field is emptied
    // here; text typed in an earlier case would otherwise show up in this one.
    sim::workspace().set_frontmost(dev_text_app().pid);
    dev_text_app().field->set_text("");
  }
  // Runs even when SetUp failed before there was a channel; resetting an empty pointer does
  // nothing.
  void TearDown() override { channel_.reset(); }

  // Sends the lines on one connection from a thread of their own, as a script does, while this
  // thread plays the main thread; the answers in order.
  std::vector<std::string> ask_all(std::vector<std::string> lines) {
    return ask_all_at(channel_->path(), std::move(lines));
  }

  std::vector<std::string> ask_all_at(const fs::path& path, std::vector<std::string> lines) {
    // Path and lines are copied into the client thread. It sends a line and waits for the answer
    // before sending the next, so answer i belongs to line i. A failed connection or send gives
    // fewer answers than lines, which callers notice by the count.
    auto answers = std::async(std::launch::async, [path, lines] {
      std::vector<std::string> out;
      base::UniqueFd fd = connect_to(path);
      if (!fd) return out;
      for (const auto& line : lines) {
        std::string sent = line + "\n";
        if (::send(fd.get(), sent.data(), sent.size(), MSG_NOSIGNAL) < 0) break;
        out.push_back(read_line(fd.get()));
      }
      return out;
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Commands wait for the main thread, so this loop has to keep running the executor while the
    // client waits. Blocking on the future straight away would leave both sides waiting for each
    // other.
    while (answers.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < limit) {
      executor_.run_until_idle();
    }
    // Records a timeout as a failure before get(), which waits for the client thread without a
    // limit.
    EXPECT_EQ(answers.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    return answers.get();
  }

  json ask(const json& command) { return ask_at(channel_->path(), command); }

  json ask_at(const fs::path& path, const json& command) {
    auto answers = ask_all_at(path, {command.dump()});
    // Without exactly one answer the result is a null value, and text that is not JSON gives a
    // discarded value instead of an exception. Neither equals an expected answer object, so the
    // comparison in the test fails.
    if (answers.size() != 1) return json();
    return json::parse(answers[0], nullptr, false);
  }

  // Each case on a desktop of its own: the keys an earlier case pressed are not this one's.
  sim::FreshWorld world_;
  test::TempHome home_;
  fs::path folder_;
  test::ManualExecutor executor_;
  std::unique_ptr<ControlChannel> channel_;
};

TEST_F(ControlChannelTest, SocketIsClosedToOthersAndRemovedWithTheChannel) {
  struct stat st {};
  ASSERT_EQ(::lstat(channel_->path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask 077 keeps the group's and others' bits: 0600 leaves 0, while 0644 would leave 044 and
  // fail.
  EXPECT_EQ(st.st_mode & 077, 0u);
  // A copy, because the path is still needed after the channel that holds it has been destroyed.
  const fs::path path = channel_->path();
  channel_.reset();
  // symlink_status looks at the name itself and does not follow a link, so even a dangling link
  // left at this place would count as still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

TEST_F(ControlChannelTest, PermissionsAreGrantedAndRefusedAsInTheSystemSettings) {
  struct Case {
    std::string permission;
    std::function<bool()> granted;
  };
  // The commands' permission names are paired with a probe of the state they should change, so an
  // answer of "ok" alone does not pass.
  const std::vector<Case> cases = {
      {"accessibility", [] { return sim::world().accessibility_trusted(); }},
      {"input_monitoring", [] { return sim::world().input_monitoring_granted(); }},
      {"microphone",
       [] {
         return os::desktop().microphone.authorization_status() ==
                os::AudioAuthorization::Authorized;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.permission);
    // Refusing comes first so that the grant has something to change, whatever state the
    // permission started in.
    EXPECT_EQ(ask({{"cmd", "refuse"}, {"permission", c.permission}}), json({{"ok", true}}));
    EXPECT_FALSE(c.granted());
    EXPECT_EQ(ask({{"cmd", "grant"}, {"permission", c.permission}}), json({{"ok", true}}));
    EXPECT_TRUE(c.granted());
  }
  EXPECT_EQ(os::desktop().microphone.authorization_status(), os::AudioAuthorization::Authorized);
}

TEST_F(ControlChannelTest, GrantingTheMicrophoneAnswersAWaitingPrompt) {
  sim::privacy().set_microphone_status(0);
  std::promise<bool> answer;
  // The request is made before the command, so the callback can only report what the grant
  // decides. It refers to the promise on this stack, which is why the answer is awaited before the
  // test returns.
  os::desktop().microphone.request_access([&](bool granted) { answer.set_value(granted); });
  EXPECT_EQ(ask({{"cmd", "grant"}, {"permission", "microphone"}}), json({{"ok", true}}));
  auto got = answer.get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(got.get());
  // Still one prompt: the grant answered the request already waiting and did not raise a second
  // one.
  EXPECT_EQ(sim::privacy().microphone_prompts(), 1);
}

TEST_F(ControlChannelTest, KeysArePressedAndReleasedAsOnTheHardware) {
  // The four commands travel on four connections, as ask() opens a new one for a command. The held
  // modifier therefore has to live in the simulated keyboard and not in the connection.
  EXPECT_EQ(ask({{"cmd", "press"}, {"code", 54}}), json({{"ok", true}, {"reached", true}}));
  EXPECT_EQ(ask({{"cmd", "press"}, {"code", 9}}), json({{"ok", true}, {"reached", true}}));
  EXPECT_EQ(ask({{"cmd", "release"}, {"code", 9}}), json({{"ok", true}, {"reached", true}}));
  EXPECT_EQ(ask({{"cmd", "release"}, {"code", 54}}), json({{"ok", true}, {"reached", true}}));
  auto received = sim::keyboard().received();
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0].type, kEventFlagsChanged);
  EXPECT_EQ(received[0].keycode, 54);
  // A modifier key arrives as a flags change and not as a key down. Its flag is set from the press
  // of 54 on, is carried by key 9 in between, and is clear again in the event for the release.
  EXPECT_NE(received[0].flags & kFlagCommand, 0u);
  EXPECT_EQ(received[1].type, kEventKeyDown);
  EXPECT_NE(received[1].flags & kFlagCommand, 0u);
  EXPECT_EQ(received[2].type, kEventKeyUp);
  EXPECT_EQ(received[3].type, kEventFlagsChanged);
  EXPECT_EQ(received[3].flags & kFlagCommand, 0u);
  EXPECT_EQ(sim::keyboard().modifier_flags() & kFlagCommand, 0u);
}

TEST_F(ControlChannelTest, ReadsOutTheFieldThePasteboardAndTheFrontmostApplication) {
  dev_text_app().field->set_text("Hello, 世界");
  EXPECT_EQ(ask({{"cmd", "field"}}), json({{"ok", true}, {"text", "Hello, 世界"}}));
  // A pasteboard without text answers null, which is distinct from the empty string that a copy of
  // empty text leaves behind.
  EXPECT_EQ(ask({{"cmd", "pasteboard"}}), json({{"ok", true}, {"text", nullptr}}));
  sim::pasteboard().copy_text("copied before");
  EXPECT_EQ(ask({{"cmd", "pasteboard"}}), json({{"ok", true}, {"text", "copied before"}}));
  // Reading out is no application's read.
  EXPECT_TRUE(sim::pasteboard().reads().empty());

  json front = ask({{"cmd", "frontmost"}});
  EXPECT_EQ(front["frontmost"]["bundle_id"], kDevEditorBundleId);
  EXPECT_EQ(front["frontmost"]["name"], kDevEditorName);
  EXPECT_EQ(front["frontmost"]["own"], false);
  // The program is not in the simulated list by itself, so it is added under its own process id
  // before it can be put in front. That id is what makes "own" true.
  sim::workspace().add_application(
      {os::desktop().workspace.own_pid(), "com.talvoquorl.app", "Talvo Quorl"});
  sim::workspace().set_frontmost(os::desktop().workspace.own_pid());
  front = ask({{"cmd", "frontmost"}});
  EXPECT_EQ(front["frontmost"]["pid"], os::desktop().workspace.own_pid());
  EXPECT_EQ(front["frontmost"]["own"], true);
  // With no application in front the answer is still a success and holds an explicit null.
  sim::workspace().set_frontmost(std::nullopt);
  EXPECT_EQ(ask({{"cmd", "frontmost"}}), json({{"ok", true}, {"frontmost", nullptr}}));
}

TEST_F(ControlChannelTest, AKeyTheProgramHoldsAsAHotKeyGoesToTheHotKeyStream) {
  auto manager = os::desktop().hot_keys.create_manager();
  ASSERT_TRUE(manager.ok());
  // One hot key without modifiers and one that needs Command, so the test can tell a match on the
  // key code alone from a match on code and modifiers.
  ASSERT_TRUE(manager.value()->register_hotkey({0, 53}).ok());
  ASSERT_TRUE(manager.value()->register_hotkey({os::kHotKeyCommand, 8}).ok());
  std::mutex mutex;
  std::vector<os::HotKeyEvent> seen;
  // The reader blocks in recv() until the stream is disconnected further down. It fills the vector
  // under the mutex; the test reads it without the lock only after joining the thread.
  std::thread reader([&] {
    auto events = os::desktop().hot_keys.events();
    while (auto event = events->recv()) {
      std::lock_guard lock(mutex);
      seen.push_back(*event);
    }
  });
  // No key may be pressed before the reader has subscribed, or the expected count of events would
  // depend on which thread was faster.
  ASSERT_TRUE(sim::hotkeys().wait_for_readers(1, std::chrono::seconds(5)));

  // Only a key taken as a hot key carries "hot_key" in its answer. For an ordinary key the field
  // is absent, as the exact comparisons for code 8 further down require.
  const json hot = {{"ok", true}, {"reached", true}, {"hot_key", true}};
  EXPECT_EQ(ask({{"cmd", "press"}, {"code", 53}}), hot);
  EXPECT_EQ(ask({{"cmd", "release"}, {"code", 53}}), hot);
  // Command-C with Command held; C alone is an ordinary key for the frontmost application.
  EXPECT_EQ(ask({{"cmd", "press"}, {"code", 55}})["hot_key"], nullptr);
  EXPECT_EQ(ask({{"cmd", "press"}, {"code", 8}}), hot);
  EXPECT_EQ(ask({{"cmd", "release"}, {"code", 8}}), hot);
  EXPECT_EQ(ask({{"cmd", "release"}, {"code", 55}})["hot_key"], nullptr);
  EXPECT_EQ(ask({{"cmd", "press"}, {"code", 8}}), json({{"ok", true}, {"reached", true}}));
  EXPECT_EQ(ask({{"cmd", "release"}, {"code", 8}}), json({{"ok", true}, {"reached", true}}));

  // Ends the stream so that recv() returns empty and the reader leaves its loop; without this the
  // join would not return.
  sim::hotkeys().disconnect_stream();
  reader.join();
  std::vector<std::uint32_t> ids;
  for (const auto& e : seen) ids.push_back(e.id);
  const std::uint32_t escape = os::HotKey{0, 53}.id();
  const std::uint32_t copy = os::HotKey{os::kHotKeyCommand, 8}.id();
  // Press and release report the same id, so two uses of two hot keys give four entries, in the
  // order of the commands.
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{escape, escape, copy, copy}));
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].state, os::HotKeyState::Pressed);
  EXPECT_EQ(seen[1].state, os::HotKeyState::Released);
  // The frontmost application saw Command going down and up and the plain C, nothing else.
  auto received = sim::keyboard().received();
  // Of the eight key commands four went to the hot key stream. The other four are 55 down, 55 up,
  // 8 down and 8 up, and code 8 comes without the Command flag because 55 was released before it.
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0].keycode, 55);
  EXPECT_EQ(received[1].keycode, 55);
  EXPECT_EQ(received[2].keycode, 8);
  EXPECT_EQ(received[2].flags & kFlagCommand, 0u);
}

TEST_F(ControlChannelTest, APersonsCopyReplacesThePasteboardText) {
  // Taken as a starting value because only the steps count: the first copy gives before + 1, the
  // empty one before + 2, and the refused commands below add nothing.
  const std::int64_t before = sim::pasteboard().change_count();
  json answer = ask({{"cmd", "copy"}, {"text", "mine, 世界"}});
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["change_count"], before + 1);
  EXPECT_EQ(sim::pasteboard().peek_text(), "mine, 世界");
  EXPECT_EQ(ask({{"cmd", "pasteboard"}}), json({{"ok", true}, {"text", "mine, 世界"}}));
  // The empty text is a text a person can copy too.
  EXPECT_EQ(ask({{"cmd", "copy"}, {"text", ""}})["ok"], true);
  EXPECT_EQ(sim::pasteboard().peek_text(), "");

  // A missing, a numeric and a null text are refused alike. None is turned into a string, which
  // matters because the empty text is valid and would hide such a slip.
  for (const json& bad : {json{{"cmd", "copy"}}, json{{"cmd", "copy"}, {"text", 5}},
                          json{{"cmd", "copy"}, {"text", nullptr}}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_EQ(ask(bad)["ok"], false);
  }
  EXPECT_EQ(sim::pasteboard().peek_text(), "");
  EXPECT_EQ(sim::pasteboard().change_count(), before + 2);
}

// A slow application, as a test stands it in for: the editor reads the pasteboard some time
// after a Command-V, or at once again.
TEST_F(ControlChannelTest, TheEditorCanBeToldToReadThePasteboardLate) {
  // Posts the key events directly on this thread and not through the channel, so that only the
  // executor's clock decides when the editor reads.
  auto command_v = [] {
    os::desktop().synthetic_events.post_hid(
        os::KeyEvent{os::kEventKeyDown, test::mac_key::kV, os::kFlagCommand, 0});
    os::desktop().synthetic_events.post_hid(
        os::KeyEvent{os::kEventKeyUp, test::mac_key::kV, os::kFlagCommand, 0});
  };
  sim::pasteboard().copy_text("late");
  EXPECT_EQ(ask({{"cmd", "editor_reads"}, {"after_ms", 500}}), json({{"ok", true}}));
  command_v();
  // The delay runs on the manual clock, so the edge can be tested exactly: nothing at 499 ms, and
  // the text at 499 + 1 = 500 ms, without real waiting.
  executor_.advance(std::chrono::milliseconds(499));
  EXPECT_EQ(dev_text_app().field->text(), "");
  executor_.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(dev_text_app().field->text(), "late");

  // With a delay of 0 the read happens within the key event, so no clock is advanced. The second
  // paste adds to the first: "late" becomes "latelate".
  EXPECT_EQ(ask({{"cmd", "editor_reads"}, {"after_ms", 0}}), json({{"ok", true}}));
  command_v();
  EXPECT_EQ(dev_text_app().field->text(), "latelate");

  // The delay must be a number within a range: a missing value, a negative one, 60,001 and a
  // number written as a string are refused.
  for (const json& bad :
       {json{{"cmd", "editor_reads"}}, json{{"cmd", "editor_reads"}, {"after_ms", -1}},
        json{{"cmd", "editor_reads"}, {"after_ms", 60'001}},
        json{{"cmd", "editor_reads"}, {"after_ms", "500"}}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_EQ(ask(bad)["ok"], false);
  }
  // Answered on the main thread without its executor: only at once can be had.
  EXPECT_EQ(json::parse(answer_control_command(R"({"cmd":"editor_reads","after_ms":5})")),
            json({{"ok", false}, {"error", "no main loop to read later on"}}));
}

TEST_F(ControlChannelTest, ClicksOnlyWhatAPersonCouldClick) {
  QWidget window;
  window.setObjectName("onboarding-window");
  auto* next = new kit::Button("Next", kit::ButtonStyle::Primary, kit::ButtonSize::Normal, &window);
  next->set_id("onboarding-next");
  // One counter serves the three buttons, so a click that reached the hidden or the disabled one
  // would show as a count above 1.
  int clicks = 0;
  next->on_click([&] { ++clicks; });
  // The window has no layout, so a child gets a sensible size only when it is set by hand.
  next->resize(next->sizeHint());
  auto* hidden =
      new kit::Button("Hidden", kit::ButtonStyle::Default, kit::ButtonSize::Normal, &window);
  hidden->set_id("hidden-button");
  hidden->on_click([&] { ++clicks; });
  auto* disabled =
      new kit::Button("Off", kit::ButtonStyle::Default, kit::ButtonSize::Normal, &window);
  disabled->set_id("disabled-button");
  disabled->on_click([&] { ++clicks; });
  disabled->resize(disabled->sizeHint());
  window.resize(400, 300);
  window.show();
  hidden->hide();
  disabled->setEnabled(false);

  EXPECT_EQ(ask({{"cmd", "click"}, {"id", "onboarding-next"}}), json({{"ok", true}}));
  EXPECT_EQ(clicks, 1);
  // The click brought the program to the front; the person goes back to the editor.
  EXPECT_EQ(os::desktop().workspace.frontmost_application()->pid,
            os::desktop().workspace.own_pid());
  EXPECT_EQ(ask({{"cmd", "focus"}, {"app", "editor"}}), json({{"ok", true}}));
  EXPECT_EQ(os::desktop().workspace.frontmost_application()->pid, dev_text_app().pid);
  EXPECT_EQ(ask({{"cmd", "focus"}, {"app", "program"}}), json({{"ok", true}}));
  EXPECT_EQ(os::desktop().workspace.frontmost_application()->pid,
            os::desktop().workspace.own_pid());
  EXPECT_EQ(ask({{"cmd", "focus"}, {"app", "terminal"}})["ok"], false);
  // Hidden, disabled and unknown elements are refused with an error text and not passed over in
  // silence, so a script notices that nothing was clicked.
  for (const char* id : {"hidden-button", "disabled-button", "no-such-button"}) {
    SCOPED_TRACE(id);
    json answer = ask({{"cmd", "click"}, {"id", id}});
    EXPECT_EQ(answer["ok"], false);
    EXPECT_TRUE(answer["error"].is_string());
  }
  EXPECT_EQ(clicks, 1);

  // A second visible button with the same id makes the id ambiguous, and the command is refused
  // instead of picking one. It needs its own show(), since a child added to a window already shown
  // stays hidden.
  auto* twin = new kit::Button("Next", kit::ButtonStyle::Primary, kit::ButtonSize::Normal, &window);
  twin->set_id("onboarding-next");
  twin->resize(twin->sizeHint());
  twin->show();
  EXPECT_EQ(ask({{"cmd", "click"}, {"id", "onboarding-next"}})["ok"], false);

  window.hide();
  EXPECT_EQ(ask({{"cmd", "click"}, {"id", "onboarding-window"}})["ok"], false);
  EXPECT_EQ(clicks, 1);
}

TEST_F(ControlChannelTest, AClickInAPanelThatTakesNoFocusLeavesTheFrontmostApplication) {
  // The flag against accepting focus sets this window apart from the one in the previous test,
  // where a click brought the program to the front.
  QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
  panel.setAttribute(Qt::WA_ShowWithoutActivating);
  auto* undo = new kit::Button("Undo", kit::ButtonStyle::Default, kit::ButtonSize::Normal, &panel);
  undo->set_id("panel-undo");
  int clicks = 0;
  undo->on_click([&] { ++clicks; });
  undo->resize(undo->sizeHint());
  panel.resize(200, 40);
  panel.show();
  // Makes sure that showing the panel has not already changed the frontmost application; otherwise
  // the check after the click would say nothing about the click.
  ASSERT_EQ(os::desktop().workspace.frontmost_application()->pid, dev_text_app().pid);
  EXPECT_EQ(ask({{"cmd", "click"}, {"id", "panel-undo"}}), json({{"ok", true}}));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(os::desktop().workspace.frontmost_application()->pid, dev_text_app().pid);
}

TEST_F(ControlChannelTest, AClickThatClosesItsWindowIsAnswered) {
  // On the heap because the click itself deletes it; a window on the stack would be destroyed
  // twice.
  auto* window = new QWidget();
  window->setAttribute(Qt::WA_DeleteOnClose);
  auto* close =
      new kit::Button("Close", kit::ButtonStyle::Default, kit::ButtonSize::Normal, window);
  close->set_id("close-now");
  close->resize(close->sizeHint());
  // The window goes on mouse down and takes the button with it as its child. The second half of
  // the click then has no widget left to go to, and the answer must not depend on one.
  close->on_mouse_down([window] { delete window; });
  window->show();
  EXPECT_EQ(ask({{"cmd", "click"}, {"id", "close-now"}}), json({{"ok", true}}));
  // The pointer dangles by now, so only its value is compared with the list and nothing is read
  // through it.
  EXPECT_TRUE(QApplication::topLevelWidgets().empty() ||
              QApplication::topLevelWidgets().indexOf(window) < 0);
}

TEST_F(ControlChannelTest, MalformedCommandsAreAnsweredWithAnErrorAndChangeNothing) {
  // The cases go from text that is no JSON, through JSON that is no object and a missing or
  // unknown command, to arguments that are absent, of the wrong type or out of range, such as the
  // key codes 128 and -1.
  const std::vector<std::string> lines = {
      "not json",
      "[1,2]",
      R"({"code":54})",
      R"({"cmd":"sign_in"})",
      R"({"cmd":"grant"})",
      R"({"cmd":"grant","permission":"camera"})",
      R"({"cmd":"press","code":"54"})",
      R"({"cmd":"press","code":128})",
      R"({"cmd":"press","code":-1})",
      R"({"cmd":"click"})",
      R"({"cmd":"click","id":""})",
  };
  // Starts out refused, so that a faulty grant command carried out by mistake would be visible
  // afterwards.
  sim::world().set_accessibility_trusted(false);
  // The lines share one connection, so the equal count of answers also shows that an error does
  // not end it.
  auto answers = ask_all(lines);
  ASSERT_EQ(answers.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    json answer = json::parse(answers[i], nullptr, false);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_TRUE(answer["error"].is_string());
  }
  EXPECT_FALSE(sim::world().accessibility_trusted());
  EXPECT_TRUE(sim::keyboard().received().empty());
}

TEST_F(ControlChannelTest, ManyCommandsTravelOnOneConnectionInOrder) {
  auto answers = ask_all(
      {R"({"cmd":"press","code":56})", R"({"cmd":"field"})", R"({"cmd":"release","code":56})"});
  // The first command presses a key and the third releases it, with the read-out between them. The
  // read-out adds no key event, which leaves two in the end.
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(json::parse(answers[1]), json({{"ok", true}, {"text", ""}}));
  EXPECT_EQ(sim::keyboard().received().size(), 2u);
}

TEST_F(ControlChannelTest, AnOverlongLineIsRefusedAndTheConnectionClosed) {
  // 70 * 1024 is 71,680 bytes before the line feed. The refusal is the only answer expected here,
  // and the command after it goes over a fresh connection.
  auto answers = ask_all({std::string(70 * 1024, 'x')});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(json::parse(answers[0], nullptr, false)["error"], "line too long");
  // The channel itself goes on.
  EXPECT_EQ(ask({{"cmd", "field"}})["ok"], true);
}

// Any process of this user may connect: one that says nothing and one that sends a byte now and
// then are served on their own, and another client's command is answered in its own time, while
// both are still held.
TEST_F(ControlChannelTest, IdleAndTricklingClientsDoNotDelayAnotherClientsCommand) {
  base::UniqueFd idle = connect_to(channel_->path());
  ASSERT_TRUE(idle);
  // A byte every 50 ms keeps this client busy but unfinished for the whole test, beside the one
  // that is merely silent.
  Trickler trickler(channel_->path(), std::chrono::milliseconds(50));
  dev_text_app().field->set_text("mine");
  EXPECT_EQ(ask({{"cmd", "field"}}), json({{"ok", true}, {"text", "mine"}}));
  // Answered while both are still held: a channel that served them first would have answered
  // only once their ten seconds had run out and let them go.
  EXPECT_TRUE(still_open(idle.get()));
  EXPECT_TRUE(still_open(trickler.fd()));
}

TEST_F(ControlChannelTest, ALineHasOneDeadlineThatTricklingBytesDoNotMoveOn) {
  ControlLimits limits;
  // Short enough to wait out. At a byte every 20 ms about fifteen bytes arrive within 300 ms, so a
  // timer restarted by a byte would not run out and the client would still be held.
  limits.line_time = std::chrono::milliseconds(300);
  auto short_lines = ControlChannel::start(executor_, folder_ / "short.sock", limits);
  ASSERT_TRUE(short_lines.ok()) << short_lines.error();
  const fs::path path = short_lines.value()->path();

  // Taken before either client connects, so the time measured at the end cannot come out shorter
  // than the line's own time.
  const auto started = std::chrono::steady_clock::now();
  Trickler trickler(path, std::chrono::milliseconds(20));
  base::UniqueFd idle = connect_to(path);
  for (int fd : {trickler.fd(), idle.get()}) {
    // The real limit of 5 seconds is far above the 300 ms under test; it only keeps a channel that
    // holds on to the client from hanging the test.
    auto answer = read_line_within(fd, std::chrono::seconds(5));
    ASSERT_TRUE(answer.has_value()) << "still held";
    EXPECT_EQ(json::parse(*answer, nullptr, false),
              json({{"ok", false}, {"error", "line not finished in time"}}));
    EXPECT_EQ(read_line_within(fd, std::chrono::seconds(5)), "");  // and let go
  }
  EXPECT_GE(std::chrono::steady_clock::now() - started, limits.line_time);

  // A line that is whole in time is answered, and the next line has its own time.
  auto answers = ask_all_at(path, {R"({"cmd":"field"})", R"({"cmd":"pasteboard"})"});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(json::parse(answers[1], nullptr, false)["ok"], true);
}

TEST_F(ControlChannelTest, AClientBeyondTheLimitIsToldSoAtOnce) {
  ControlLimits limits;
  limits.max_clients = 2;
  auto few = ControlChannel::start(executor_, folder_ / "few.sock", limits);
  ASSERT_TRUE(few.ok()) << few.error();
  const fs::path path = few.value()->path();

  base::UniqueFd first = connect_to(path);
  base::UniqueFd second = connect_to(path);
  base::UniqueFd third = connect_to(path);
  // The third client has sent nothing, so this line can only be the refusal made on connecting.
  // The empty read after it shows that the connection was closed too.
  auto refusal = read_line_within(third.get(), std::chrono::seconds(5));
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(json::parse(*refusal, nullptr, false),
            json({{"ok", false}, {"error", "too many clients"}}));
  EXPECT_EQ(read_line_within(third.get(), std::chrono::seconds(5)), "");
  EXPECT_TRUE(still_open(first.get()));
  EXPECT_TRUE(still_open(second.get()));

  // A place comes free as soon as the channel has seen a client go.
  first.reset();
  json answer;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The channel notices the closed connection in its own time, so early attempts may still be
  // refused. They are repeated until one is served or 5 seconds have passed.
  do {
    answer = ask_at(path, {{"cmd", "field"}});
  } while (answer["ok"] != true && std::chrono::steady_clock::now() < limit);
  EXPECT_EQ(answer["ok"], true);
}

// The command's wait for the main thread has a limit the test never reaches, so only the stop
// can end it: the stop ends without the command having run, and the client is answered.
TEST_F(ControlChannelTest, StoppingWhileACommandWaitsForTheMainThreadAnswersTheClient) {
  ControlLimits limits;
  limits.main_thread_time = std::chrono::hours(1);
  auto started = ControlChannel::start(executor_, folder_ / "stopping.sock", limits);
  ASSERT_TRUE(started.ok()) << started.error();
  std::unique_ptr<ControlChannel> channel = std::move(started.value());
  // The path is copied on this thread before the channel is handed to the stop; the client must
  // not reach into an object that is being destroyed.
  auto answer = std::async(std::launch::async, [path = channel->path()] {
    base::UniqueFd fd = connect_to(path);
    const std::string line = R"({"cmd":"field"})"
                             "\n";
    ::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL);
    return read_line(fd.get());
  });
  // Work in the executor means that the command has arrived and is waiting. Stopping before that
  // point would not test a stop with a command pending.
  ASSERT_TRUE(test::eventually([&] { return !executor_.idle(); }, std::chrono::seconds(30)));
  // The main thread is busy stopping the channel: nothing runs the command meanwhile.
  auto stopped = std::async(std::launch::async, [&] { channel.reset(); });
  // The executor is deliberately not run during this wait. If the stop ends all the same, it did
  // not depend on the command being carried out.
  const bool stopped_alone =
      stopped.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_TRUE(stopped_alone) << "the stop waited for the command to run";
  // Where it did, running the command lets the stop end, so that the test does.
  if (!stopped_alone) executor_.run_until_idle();
  stopped.get();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The client gets a line that says the command failed, and not just a closed connection, which
  // would have given an empty string here.
  EXPECT_EQ(json::parse(answer.get(), nullptr, false)["ok"], false);
}

TEST_F(ControlChannelTest, ASocketLeftBehindIsReplacedButALiveOneIsNot) {
  // The fixture's channel is still listening on this path, so a second one must fail and leave it
  // in place.
  auto second = ControlChannel::start(executor_, channel_->path());
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().find("in use"), std::string::npos);

  // A socket file whose listener is gone, as after a crash.
  const fs::path stale = folder_ / "stale.sock";
  {
    // Binding creates the socket file, and closing the descriptor at the end of the block does not
    // remove it. What remains is a name that nobody listens on.
    base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", stale.c_str());
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  auto replaced = ControlChannel::start(executor_, stale);
  EXPECT_TRUE(replaced.ok());

  const fs::path plain = folder_ / "plain-file";
  // Only a leftover socket may be replaced. An ordinary file at the path makes the start fail, and
  // its content has to survive.
  test::write_text(plain, "mine");
  auto refused = ControlChannel::start(executor_, plain);
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(test::read_text(plain), "mine");
}

// What the command-line client prints and its exit status, while this thread plays the main
// thread.
std::pair<std::string, int> run_client(
    test::ManualExecutor& executor, std::vector<std::string> args,
    std::chrono::milliseconds exit_limit = std::chrono::seconds(5)) {
  // The client process is awaited on another thread because it gets its answer only while this one
  // runs the executor. A status of -1 stands for a client that had not exited within the limit.
  auto done = std::async(std::launch::async, [args, exit_limit] {
    test::ChildProcess client(TQ_CONTROL_PATH, {{"PATH", "/usr/bin:/bin"}}, args);
    auto status = client.wait_exit(exit_limit);
    return std::make_pair(client.output(), status ? WEXITSTATUS(*status) : -1);
  });
  // Five seconds more than the client itself is given, so that the inner wait runs out first and
  // its result can still be collected.
  const auto limit = std::chrono::steady_clock::now() + exit_limit + std::chrono::seconds(5);
  while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < limit) {
    executor.run_until_idle();
  }
  return done.get();
}

TEST_F(ControlChannelTest, TheCommandLineClientSpeaksTheProtocol) {
  const std::string socket = channel_->path().string();
  dev_text_app().field->set_text("landed");
  // With --text the client prints the bare text and a line feed instead of the JSON answer.
  EXPECT_EQ(run_client(executor_, {"--socket", socket, "--text", "field"}),
            std::make_pair(std::string("landed\n"), 0));
  EXPECT_EQ(run_client(executor_, {"--socket", socket, "press", "54"}).second, 0);
  EXPECT_EQ(run_client(executor_, {"--socket", socket, "release", "54"}).second, 0);
  EXPECT_EQ(sim::keyboard().received().size(), 2u);
  // Taken away first, so that the grant made through the client has a visible effect.
  sim::world().set_input_monitoring_granted(false);
  EXPECT_EQ(run_client(executor_, {"--socket", socket, "grant", "input_monitoring"}).second, 0);
  EXPECT_TRUE(sim::world().input_monitoring_granted());

  auto refused = run_client(executor_, {"--socket", socket, "click", "nowhere"});
  // The exit status tells failures apart: 1 when the channel answered with an error, 2 for
  // arguments the client does not accept, such as a key code that is no number, and 3 when there
  // is no channel at the socket path.
  EXPECT_EQ(refused.second, 1);
  EXPECT_NE(refused.first.find("no visible, enabled element"), std::string::npos);
  EXPECT_EQ(run_client(executor_, {"--socket", socket, "press", "five"}).second, 2);
  EXPECT_EQ(run_client(executor_, {"--socket", socket, "sign-in"}).second, 2);
  EXPECT_EQ(run_client(executor_, {"--socket", (folder_ / "none.sock").string(), "field"}).second,
            3);
}

// Ten megabytes through the channel and the command-line client arrive whole. How fast the
// client reads them (in blocks, a fraction of a second) is the read-out benchmark's.
TEST_F(ControlChannelTest, TheCommandLineClientTakesInALongReadOutWhole) {
  ControlLimits limits;
  limits.line_time = std::chrono::seconds(3);
  auto readout = ControlChannel::start(executor_, folder_ / "readout.sock", limits);
  ASSERT_TRUE(readout.ok()) << readout.error();
  // The phrase is 14 bytes long in UTF-8, as the two Chinese characters take three each, so the
  // loop ends at 10,485,762 bytes. Characters of several bytes will also fall across block borders
  // and must come out whole.
  std::string text;
  while (text.size() < 10 * 1024 * 1024) text += "Hello, 世界 ";
  sim::pasteboard().copy_text(text);

  // The test's own reading of what the client prints may take its time: the channel's limit is
  // on the client's reading of the answer.
  auto [output, status] =
      run_client(executor_, {"--socket", readout.value()->path().string(), "--text", "pasteboard"},
                 std::chrono::seconds(30));
  EXPECT_EQ(status, 0);
  // Compared inside EXPECT_TRUE so that a failure prints only the size; EXPECT_EQ would print both
  // ten-megabyte strings.
  EXPECT_TRUE(output == text + "\n") << output.size() << " bytes";
}

// The pasteboard's text as the channel answers it, with its line feed.
std::string pasteboard_answer(const std::string& text) {
  // The library keeps object keys sorted and writes without spaces, so the same text gives the
  // same bytes and can be compared directly with what the socket delivered.
  return nlohmann::json({{"ok", true}, {"text", text}}).dump() + "\n";
}

// A client that keeps reading, if slowly, is served an answer that takes it far longer than the
// line's time; one that stops reading is let go.
TEST_F(ControlChannelTest, AnAnswerReachesAClientThatKeepsReadingAndNotOneThatStopped) {
  ControlLimits limits;
  limits.line_time = std::chrono::seconds(1);
  auto slow = ControlChannel::start(executor_, folder_ / "slow.sock", limits);
  ASSERT_TRUE(slow.ok()) << slow.error();
  const fs::path path = slow.value()->path();
  std::string text;
  while (text.size() < 2 * 1024 * 1024) text += "Hello, 世界 ";
  sim::pasteboard().copy_text(text);
  const std::string line = R"({"cmd":"pasteboard"})"
                           "\n";

  // 64 KB every 40 ms: more than a second for the whole answer, a small part of one for each
  // round of the socket's buffer.
  const auto started = std::chrono::steady_clock::now();
  auto steady = std::async(std::launch::async, [&] {
    std::string got;
    base::UniqueFd fd = connect_to(path);
    if (!fd || ::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL) < 0) return got;
    // The text is 2,097,158 bytes, just over 32 blocks of 65,536, so at least 33 reads are needed.
    // The 32 pauses of 40 ms between them alone make 1.28 s, more than the line's one second.
    std::vector<char> block(64 * 1024);
    for (ssize_t n; (n = ::recv(fd.get(), block.data(), block.size(), 0)) > 0;) {
      got.append(block.data(), static_cast<std::size_t>(n));
      // A line feed inside the text would be escaped in JSON, so a raw one can only be the end of
      // the answer. Without this break the next recv would wait on a connection that may stay
      // open.
      if (got.ends_with('\n')) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    return got;
  });
  const auto limit = started + std::chrono::seconds(30);
  while (steady.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < limit) {
    executor_.run_until_idle();
  }
  ASSERT_EQ(steady.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  const std::string got = steady.get();
  // Guards the premise: had the answer arrived within the line's time, its completeness would say
  // nothing about slow readers.
  EXPECT_GT(std::chrono::steady_clock::now() - started, limits.line_time);
  EXPECT_TRUE(got == pasteboard_answer(text)) << got.size() << " bytes";

  // The same answer to a client that asks and then reads nothing: the channel hangs up.
  base::UniqueFd stalled = connect_to(path);
  ASSERT_TRUE(stalled);
  ASSERT_EQ(::send(stalled.get(), line.data(), line.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(line.size()));
  const auto asked = std::chrono::steady_clock::now();
  bool hung_up = false;
  while (!hung_up && std::chrono::steady_clock::now() < asked + std::chrono::seconds(30)) {
    executor_.run_until_idle();
    // Only the hang-up is asked for. Asking for POLLIN as well would wake the poll at once each
    // time, since part of the answer lies unread, and the loop would spin.
    pollfd p{stalled.get(), POLLRDHUP, 0};
    hung_up = ::poll(&p, 1, 10) > 0 && (p.revents & POLLRDHUP);
  }
  ASSERT_TRUE(hung_up) << "still held";
  // The stalled client is not dropped at once either; it is given at least the line's time to take
  // up reading again.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, limits.line_time);
  // What the socket had buffered can still be read after the hang-up. It has to be less than the
  // full answer, or the channel would have finished sending instead of giving up.
  std::string rest;
  char block[4096];
  for (ssize_t n; (n = ::recv(stalled.get(), block, sizeof block, 0)) > 0;) {
    rest.append(block, static_cast<std::size_t>(n));
  }
  EXPECT_LT(rest.size(), got.size()) << "only what the socket held when the channel let go";
}

TEST(PrivateFolder, OnlyAFolderOfThisUserClosedToOthersCounts) {
  test::TempHome home;
  struct Case {
    std::string name;
    mode_t mode;
    bool ok;
  };
  // Any bit for the group or others is enough to refuse a folder, even the lone search bit in
  // 0701, which allows no listing.
  for (const Case& c : std::vector<Case>{{"private", 0700, true},
                                         {"group-readable", 0750, false},
                                         {"others-searchable", 0701, false},
                                         {"world-open", 0777, false}}) {
    SCOPED_TRACE(c.name);
    const fs::path folder = home.root() / c.name;
    make_private(folder, c.mode);
    EXPECT_EQ(check_private_folder(folder).ok(), c.ok);
  }
  // The link points to the folder accepted in the loop above, so the refusal is due to the link
  // itself and not to its target.
  const fs::path link = home.root() / "link";
  fs::create_directory_symlink(home.root() / "private", link);
  EXPECT_FALSE(check_private_folder(link).ok());
  test::write_text(home.root() / "file", "x");
  EXPECT_FALSE(check_private_folder(home.root() / "file").ok());
  EXPECT_FALSE(check_private_folder(home.root() / "missing").ok());

  test::ManualExecutor executor;
  // The folder rule applies to starting a channel too: the start fails in the folder with mode
  // 0777 and leaves no socket file behind.
  auto refused = ControlChannel::start(executor, home.root() / "world-open" / "control.sock");
  EXPECT_FALSE(refused.ok());
  EXPECT_FALSE(fs::exists(home.root() / "world-open" / "control.sock"));
}

TEST(ControlSocketPath, LivesInAPrivateFolderOfTheRuntimeFolder) {
  test::TempHome home;
  test::EnvGuard env;
  const fs::path runtime = home.root() / "runtime";
  // The runtime folder is made private as well, since the rule covers it and not only the folder
  // inside it.
  make_private(runtime);
  env.set("XDG_RUNTIME_DIR", runtime.string());
  // Asking for the path also creates the folder that holds it, which is why its mode can be
  // checked next.
  auto path = control_socket_path();
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(path.value(), runtime / "talvo-quorl" / "control.sock");
  struct stat st {};
  ASSERT_EQ(::lstat((runtime / "talvo-quorl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second call finds the folder already there and accepts it, as its mode is still 0700.
  EXPECT_TRUE(control_socket_path().ok());

  ::chmod((runtime / "talvo-quorl").c_str(), 0755);
  // A folder that has been opened to others is refused; the call does not quietly set its mode
  // back.
  EXPECT_FALSE(control_socket_path().ok());
  ::chmod(runtime.c_str(), 0755);
  EXPECT_FALSE(control_socket_path().ok());
  // A relative folder would depend on the current directory and is refused. With the variable
  // unset the call fails too and falls back to no other place.
  env.set("XDG_RUNTIME_DIR", "relative/run");
  EXPECT_FALSE(control_socket_path().ok());
  env.unset("XDG_RUNTIME_DIR");
  EXPECT_FALSE(control_socket_path().ok());
}

}  // namespace
}  // namespace tq::os::linux_desktop
