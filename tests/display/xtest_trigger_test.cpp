// Keys typed into a real X display by another client (XTest, as xdotool and remote desktops
// type) reach the dictation trigger through the program's display-wide key listener, as the
// keys of a person's keyboard do: the whole way from the X server to the trigger's command.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/channel.h"
#include "core/app_command.h"
#include "core/key_set.h"
#include "os/desktop.h"
#include "os/global_hotkeys.h"
#include "os/keyboard_events.h"
#include "os/linux/dev_keys.h"
#include "os/sim/keyboard.h"
#include "os/sim/world.h"
#include "support/mac_keys.h"
#include "system/key_tap.h"
#include "x_session.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tq {
namespace {

using namespace std::chrono_literals;

struct XKey {
  unsigned keycode;
  bool down;
};

// Types `keys` on `display` as one more client of the server, and waits until the server has
// taken them.
void type_on(const std::string& display, const std::vector<XKey>& keys) {
  Display* typist = XOpenDisplay(display.c_str());
  ASSERT_NE(typist, nullptr);
  for (const XKey& k : keys) XTestFakeKeyEvent(typist, k.keycode, k.down ? True : False, 0);
  XSync(typist, False);
  XCloseDisplay(typist);
}

class XTestTrigger : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    session_ = test::XSession::start(test::WindowManager::Absent, &error);
    ASSERT_TRUE(session_) << error;
    auto listener = os::linux_desktop::feed_simulated_keyboard(session_->display_name());
    ASSERT_TRUE(listener.ok()) << listener.error();
    listener_ = std::move(listener).value();
    auto [sender, receiver] = make_command_channel();
    receiver_ = std::move(receiver);
    // The defaults: dictation right Command, correction right Command + right Option,
    // translation right Option; a tap of the trigger toggles.
    tap_ = platform::start_trigger_tap(
        std::move(sender), {config::KeySet::from_codes({54}), config::KeySet::from_codes({54, 61}),
                            config::KeySet::from_codes({61}), false});
    ASSERT_TRUE(os::sim::keyboard().wait_until(
        [] {
          const auto live = os::sim::keyboard().live_taps();
          return live.size() == 1 && live[0].enabled;
        },
        5s));
  }

  void TearDown() override {
    listener_.reset();
    if (tap_) tap_->shutdown();
    tap_.reset();
  }

  // Waits until the simulated keyboard has passed `count` events in all to the frontmost
  // application: each went through the trigger's tap, which sends its commands from within,
  // before it got there.
  bool passed(std::size_t count) {
    return os::sim::keyboard().wait_until(
        [&] { return os::sim::keyboard().received().size() >= count; }, 5s);
  }

  std::vector<AppCommand> sent() {
    std::vector<AppCommand> out;
    while (auto c = receiver_.try_recv()) out.push_back(*c);
    return out;
  }

  // First: the desktop outlives everything the test builds on it.
  os::sim::FreshWorld world_;
  std::unique_ptr<test::XSession> session_;
  std::unique_ptr<os::linux_desktop::RawKeyListener> listener_;
  CommandReceiver receiver_;
  std::shared_ptr<platform::TapHandle> tap_;
};

TEST_F(XTestTrigger, ARightSuperTypedIntoTheDisplayTogglesDictation) {
  // The right Super key (X key code 134) is the Mac's right Command here.
  type_on(session_->display_name(), {{134, true}, {134, false}});
  ASSERT_TRUE(passed(2));
  const auto events = os::sim::keyboard().received();
  EXPECT_EQ(events[0].keycode, 54);
  EXPECT_EQ(events[0].type, os::kEventFlagsChanged);
  EXPECT_NE(events[0].flags & os::kFlagCommand, 0u);
  EXPECT_EQ(events[1].flags & os::kFlagCommand, 0u);
  EXPECT_EQ(sent(), std::vector<AppCommand>{AppCommand::ToggleDictation});
}

TEST_F(XTestTrigger, AModifierTypedByItsNameComesWithTheFirstKeyOfItsModifierAndIsNoTrigger) {
  // What `xdotool key Super_R` sends: to type a key whose symbol carries the Super modifier it
  // holds that modifier's first key (left Super, 133) around it, as if a person pressed both.
  // Both Commands together are no trigger; the lone right Super after them is one, and only it
  // toggles.
  type_on(session_->display_name(),
          {{133, true}, {134, true}, {133, false}, {134, false}, {134, true}, {134, false}});
  ASSERT_TRUE(passed(6));
  const auto events = os::sim::keyboard().received();
  const std::vector<std::uint16_t> codes = {events[0].keycode, events[1].keycode, events[2].keycode,
                                            events[3].keycode};
  EXPECT_EQ(codes, (std::vector<std::uint16_t>{55, 54, 55, 54}));
  EXPECT_EQ(sent(), std::vector<AppCommand>{AppCommand::ToggleDictation});
}

// The program's own keys, noted before they go out through XTest, come back from the server as
// any XTest key does and reach no tap; the same key typed by another client is the person's.
// A note whose key never came back goes stale and takes no later key of the person's.
TEST_F(XTestTrigger, TheProgramsOwnNotedKeysReachNoTapWhileAnotherClientsSameKeysDo) {
  os::linux_desktop::note_own_key(134, true);
  os::linux_desktop::note_own_key(134, false);
  type_on(session_->display_name(), {{134, true}, {134, false}});
  // The person's Return after them shows that the listener has read past the program's keys.
  type_on(session_->display_name(), {{36, true}, {36, false}});
  ASSERT_TRUE(passed(2));
  auto events = os::sim::keyboard().received();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].keycode, 36);
  EXPECT_EQ(sent(), std::vector<AppCommand>{});

  type_on(session_->display_name(), {{134, true}, {134, false}});
  ASSERT_TRUE(passed(4));
  EXPECT_EQ(sent(), std::vector<AppCommand>{AppCommand::ToggleDictation});
}

// Whether another client holds the key with exactly `modifiers` on `display`: the server refuses
// a second grab of it.
bool held_by_another_client(const std::string& display, unsigned keycode, unsigned modifiers) {
  static bool refused = false;
  refused = false;
  Display* probe = XOpenDisplay(display.c_str());
  if (!probe) return false;
  auto* previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
    if (e->error_code == BadAccess) refused = true;
    return 0;
  });
  const Window root = DefaultRootWindow(probe);
  XGrabKey(probe, static_cast<int>(keycode), modifiers, root, False, GrabModeAsync, GrabModeAsync);
  XSync(probe, False);
  if (!refused) XUngrabKey(probe, static_cast<int>(keycode), modifiers, root);
  XSync(probe, False);
  XCloseDisplay(probe);
  XSetErrorHandler(previous);
  return refused;
}

// A hot key is the program's as soon as its registration returns, as on a Mac, and the
// applications' again as soon as it is let go: a card that shows right after enabling the copy
// key must not let the key through to the application under it.
TEST_F(XTestTrigger, AHotKeyIsGrabbedWhenItsRegistrationReturnsAndLetGoWhenItsRemovalDoes) {
  constexpr unsigned kXEscape = 9;
  constexpr unsigned kXC = 54;
  auto manager = os::desktop().hot_keys.create_manager();
  ASSERT_TRUE(manager.ok()) << manager.error();
  const os::HotKey escape{0, test::mac_key::kEscape};
  const os::HotKey copy{os::kHotKeyCommand, test::mac_key::kC};
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(manager.value()->register_hotkey(escape).ok());
    EXPECT_TRUE(held_by_another_client(session_->display_name(), kXEscape, 0)) << round;
    EXPECT_TRUE(held_by_another_client(session_->display_name(), kXEscape, LockMask)) << round;
    ASSERT_TRUE(manager.value()->register_hotkey(copy).ok());
    EXPECT_TRUE(held_by_another_client(session_->display_name(), kXC, Mod4Mask)) << round;
    EXPECT_FALSE(held_by_another_client(session_->display_name(), kXC, 0)) << round;

    ASSERT_TRUE(manager.value()->unregister_hotkey(escape).ok());
    EXPECT_FALSE(held_by_another_client(session_->display_name(), kXEscape, 0)) << round;
    EXPECT_TRUE(held_by_another_client(session_->display_name(), kXC, Mod4Mask)) << round;
    ASSERT_TRUE(manager.value()->unregister_hotkey(copy).ok());
    EXPECT_FALSE(held_by_another_client(session_->display_name(), kXC, Mod4Mask)) << round;
  }
  // A manager that goes lets go of what it held.
  ASSERT_TRUE(manager.value()->register_hotkey(copy).ok());
  manager.value().reset();
  EXPECT_FALSE(held_by_another_client(session_->display_name(), kXC, Mod4Mask));
}

// Only the oldest note is matched, key and direction alike: a note for another key leaves the
// person's key the person's.
TEST(OwnKeys, OnlyTheOldestNoteMatchesAndOnlyOnce) {
  while (os::linux_desktop::take_own_key(134, true)) {
  }
  os::linux_desktop::note_own_key(37, true);
  os::linux_desktop::note_own_key(55, true);
  EXPECT_FALSE(os::linux_desktop::take_own_key(55, true));
  EXPECT_FALSE(os::linux_desktop::take_own_key(37, false));
  EXPECT_TRUE(os::linux_desktop::take_own_key(37, true));
  EXPECT_FALSE(os::linux_desktop::take_own_key(37, true));
  EXPECT_TRUE(os::linux_desktop::take_own_key(55, true));
  EXPECT_FALSE(os::linux_desktop::take_own_key(55, true));
}

}  // namespace
}  // namespace tq
