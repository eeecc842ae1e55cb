/*
 * Checks the two hotkeys, copy and cancel, against a simulated desktop: when they are registered,
 * which command a press sends, and when the listener thread ends. Each test runs in a fixture that
 * owns a command channel; its sending end is handed to hotkey::start and its receiving end stays
 * behind to read what the listener sent. The simulator counts the stream's readers, and the tests
 * wait on that count to learn that the listener is running or gone. A press returns once the
 * listener waits again, so commands can be compared right afterwards without sleeping.
 */
#include "system/hotkey.h"
#include "os/sim/world.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "os/sim/hotkeys.h"
#include "support/log_capture.h"

namespace tq {
namespace {

using namespace std::chrono_literals;

class HotkeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [sender, receiver] = make_command_channel();
    sender_ = std::move(sender);
    receiver_ = std::move(receiver);
  }
  void TearDown() override {
    hotkeys_.reset();
    os::sim::hotkeys().disconnect_stream();
    // The listener ends with its stream.
    EXPECT_TRUE(os::sim::hotkeys().wait_for_readers(0, 5s));
  }

  // Gives the sender away, so a test can call this once. It waits up to 5 s for the listener to
  // read the stream, so that a press made next has a reader.
  hotkey::Hotkeys& start() {
    auto started = hotkey::start(std::move(sender_));
    EXPECT_TRUE(started) << (started ? "" : started.error());
    hotkeys_.emplace(std::move(started.value()));
    EXPECT_TRUE(os::sim::hotkeys().wait_for_readers(1, 5s));
    return *hotkeys_;
  }

  // Empties the queue, so a call returns just what arrived since the previous one, in order of
  // sending.
  std::vector<AppCommand> sent() {
    std::vector<AppCommand> out;
    while (auto c = receiver_.try_recv()) out.push_back(*c);
    return out;
  }

  // First: the desktop outlives everything the test builds on it.
  os::sim::FreshWorld world_;
  CommandSender sender_;
  CommandReceiver receiver_;
  std::optional<hotkey::Hotkeys> hotkeys_;
};

TEST_F(HotkeyTest, NothingIsRegisteredAtStartAndARepeatedSwitchRegistersOnce) {
  auto& keys = start();
  EXPECT_TRUE(os::sim::hotkeys().registered().empty());
  EXPECT_FALSE(keys.cancel_enabled());
  EXPECT_FALSE(keys.copy_enabled());
  keys.set_copy_enabled(true);
  keys.set_copy_enabled(true);
  keys.set_cancel_enabled(true);
  // Three calls but two registrations: the second copy call finds the key registered already and
  // does nothing.
  EXPECT_EQ(os::sim::hotkeys().registrations(), 2);
  EXPECT_EQ(os::sim::hotkeys().registered(),
            (std::vector<os::HotKey>{hotkey::kCopyHotKey, hotkey::kCancelHotKey}));
  keys.set_copy_enabled(false);
  keys.set_copy_enabled(false);
  EXPECT_EQ(os::sim::hotkeys().registered(), std::vector<os::HotKey>{hotkey::kCancelHotKey});
  EXPECT_FALSE(keys.copy_enabled());
  EXPECT_TRUE(keys.cancel_enabled());
}

TEST_F(HotkeyTest, AFailedRegistrationWarnsKeepsTheStateAndIsTriedAgain) {
  struct Case {
    os::HotKey hotkey;
    void (hotkey::Hotkeys::*set)(bool);
    bool (hotkey::Hotkeys::*enabled)() const;
    const char* warning;
  } cases[] = {
      {hotkey::kCopyHotKey, &hotkey::Hotkeys::set_copy_enabled, &hotkey::Hotkeys::copy_enabled,
       "toggle ⌘C hotkey (enabled=true): HotKey already registered"},
      {hotkey::kCancelHotKey, &hotkey::Hotkeys::set_cancel_enabled,
       &hotkey::Hotkeys::cancel_enabled,
       "toggle Esc hotkey (enabled=true): HotKey already registered"},
  };
  auto& keys = start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    // While the key is held elsewhere the registration fails and the state stays false. That is
    // why the same call works below: had the state become true, the repeat would count as no
    // change.
    os::sim::hotkeys().hold_elsewhere(c.hotkey, true);
    test::LogCapture logs;
    (keys.*c.set)(true);
    EXPECT_FALSE((keys.*c.enabled)());
    EXPECT_EQ(logs.messages_starting_with("toggle "), std::vector<std::string>{c.warning});
    os::sim::hotkeys().hold_elsewhere(c.hotkey, false);
    (keys.*c.set)(true);
    EXPECT_TRUE((keys.*c.enabled)());
  }
}

TEST_F(HotkeyTest, EachPressSendsOneCommandAndReleasesAndOtherKeysSendNothing) {
  auto& keys = start();
  auto& desk = os::sim::hotkeys();
  EXPECT_FALSE(desk.press(hotkey::kCancelHotKey)) << "unregistered: Escape reaches the app";
  EXPECT_FALSE(desk.press(hotkey::kCopyHotKey));
  EXPECT_TRUE(sent().empty());
  keys.set_cancel_enabled(true);
  keys.set_copy_enabled(true);
  EXPECT_TRUE(desk.press(hotkey::kCancelHotKey));
  EXPECT_EQ(sent(), std::vector<AppCommand>{AppCommand::Cancel});
  EXPECT_TRUE(desk.release(hotkey::kCancelHotKey));
  EXPECT_TRUE(sent().empty());
  desk.press(hotkey::kCopyHotKey);
  desk.release(hotkey::kCopyHotKey);
  desk.press(hotkey::kCancelHotKey);
  EXPECT_EQ(sent(), (std::vector<AppCommand>{AppCommand::Copy, AppCommand::Cancel}));
  keys.set_cancel_enabled(false);
  EXPECT_FALSE(desk.press(hotkey::kCancelHotKey));
  EXPECT_TRUE(sent().empty());
}

TEST_F(HotkeyTest, TheListenerEndsWithAWarningWhenTheCommandChannelIsClosed) {
  auto& keys = start();
  keys.set_cancel_enabled(true);
  // Assigning an empty receiver drops the end that the listener sends to. The press below gives
  // the listener a command to send, and that send fails.
  receiver_ = CommandReceiver();
  test::LogCapture logs;
  os::sim::hotkeys().press(hotkey::kCancelHotKey);
  EXPECT_TRUE(os::sim::hotkeys().wait_for_readers(0, 5s));
  EXPECT_EQ(logs.messages_starting_with("hotkey"),
            std::vector<std::string>{"hotkey channel closed; listener thread exiting"});
}

TEST_F(HotkeyTest, ADisconnectedStreamEndsTheListenerSilently) {
  start();
  // Capturing starts once the listener is up, so the empty log covers just its end.
  test::LogCapture logs;
  os::sim::hotkeys().disconnect_stream();
  EXPECT_TRUE(os::sim::hotkeys().wait_for_readers(0, 5s));
  EXPECT_TRUE(logs.events().empty());
}

TEST_F(HotkeyTest, NoManagerMeansAnErrorAndNoListener) {
  // Has to be set before hotkey::start, which creates the manager.
  os::sim::hotkeys().fail_manager_creation(true);
  auto started = hotkey::start(std::move(sender_));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "failed to create the hot-key manager");
  EXPECT_EQ(os::sim::hotkeys().readers(), 0);
}

TEST_F(HotkeyTest, TheListenerCarriesItsNameCutToFifteenBytes) {
  start().set_cancel_enabled(true);
  os::sim::hotkeys().press(hotkey::kCancelHotKey);  // returns once the listener waits again
  bool found = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    // Linux keeps at most 15 bytes of a thread name: "talvo-quorl-" takes 12, so three more fit.
    found = found || name == "talvo-quorl-hot";
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace tq
