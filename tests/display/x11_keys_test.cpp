// The X11 desktop's own key stream and hot keys on a display of the test's own: keys another
// client types through XTest reach a tap on its run loop's thread as the Mac's key events, and a
// key the program holds as a hot key goes to the hot-key stream instead of the taps.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/global_hotkeys.h"
#include "os/keyboard_events.h"
#include "os/x11/parts.h"
#include "x_session.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tq::test {
namespace {

using namespace std::chrono_literals;

// A key code no key of the display maps to: the probe that tells the tap's loop runs.
constexpr std::uint16_t kProbe = 127;

struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<os::KeyEvent> events;

  bool wait_for(const std::function<bool(const std::vector<os::KeyEvent>&)>& done,
                std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return done(events); });
  }
};

const os::KeyEvent* seen_by_tap(os::EventType, const os::KeyEvent& event, void* user_info) {
  auto* seen = static_cast<Seen*>(user_info);
  std::lock_guard lock(seen->mutex);
  seen->events.push_back(event);
  seen->changed.notify_all();
  return &event;
}

void type_on(const std::string& display, const std::vector<std::pair<unsigned, bool>>& keys) {
  Display* typist = XOpenDisplay(display.c_str());
  ASSERT_NE(typist, nullptr);
  for (const auto& [code, down] : keys) XTestFakeKeyEvent(typist, code, down ? True : False, 0);
  XSync(typist, False);
  XCloseDisplay(typist);
}

int count_of(const std::vector<os::KeyEvent>& events, std::uint16_t code) {
  int n = 0;
  for (const auto& e : events) n += e.keycode == code;
  return n;
}

// Stops the tap's loop and waits for its thread, however the test ends.
struct LoopThread {
  const os::KeyStreamPart& keys;
  os::RunLoop* loop = nullptr;
  std::thread thread;
  ~LoopThread() {
    if (loop) keys.stop_run_loop(loop);
    if (thread.joinable()) thread.join();
  }
};

TEST(X11Keys, TheDisplaysKeysReachATapAndAHeldHotKeyGoesToTheHotKeysInstead) {
  std::string error;
  auto x = XSession::start(WindowManager::Absent, &error);
  ASSERT_TRUE(x) << error;
  ASSERT_EQ(::setenv("DISPLAY", x->display_name().c_str(), 1), 0);
  const os::KeyStreamPart keys = os::x11::key_stream_part();
  const os::HotKeysPart hot_keys = os::x11::hot_keys_part();

  Seen seen;
  std::promise<os::RunLoop*> loop_made;
  LoopThread tap{keys};
  tap.thread = std::thread([&] {
    os::EventTapPort* port = keys.create_tap(os::TapLocation::Hid, os::TapOptions::ListenOnly,
                                             os::kKeyboardEventMask, &seen_by_tap, &seen);
    if (!port) {
      loop_made.set_value(nullptr);
      return;
    }
    os::RunLoopSource* source = keys.create_run_loop_source(port);
    os::RunLoop* loop = keys.current_run_loop();
    keys.add_run_loop_source(loop, source);
    loop_made.set_value(loop);
    keys.run_run_loop();
    keys.invalidate_tap(port);
    keys.release_run_loop_source(source);
    keys.release_tap(port);
  });
  tap.loop = loop_made.get_future().get();
  ASSERT_NE(tap.loop, nullptr) << "the display's keys could not be listened to";
  // The loop runs once a posted key comes through.
  os::KeyEvent probe;
  probe.keycode = kProbe;
  bool running = false;
  for (int i = 0; i < 100 && !running; ++i) {
    keys.post_key_event(probe);
    running = seen.wait_for([](const auto& e) { return count_of(e, kProbe) > 0; }, 100ms);
  }
  ASSERT_TRUE(running);

  // Right Super is right Command: its press and release are flag changes.
  type_on(x->display_name(), {{134, true}, {134, false}});
  ASSERT_TRUE(seen.wait_for([](const auto& e) { return count_of(e, 54) == 2; }, 10s));
  {
    std::lock_guard lock(seen.mutex);
    std::vector<os::KeyEvent> super;
    for (const auto& k : seen.events) {
      if (k.keycode == 54) super.push_back(k);
    }
    ASSERT_EQ(super.size(), 2u);
    EXPECT_EQ(super[0].type, os::kEventFlagsChanged);
    EXPECT_EQ(super[0].flags & os::kFlagCommand, os::kFlagCommand);
    EXPECT_EQ(super[1].type, os::kEventFlagsChanged);
    EXPECT_EQ(super[1].flags & os::kFlagCommand, 0u);
  }

  // Escape held as a hot key: its press and release go to the hot-key stream, not the tap.
  auto manager = hot_keys.create_manager();
  ASSERT_TRUE(manager.ok()) << manager.error();
  const os::HotKey escape{0, 53};
  ASSERT_TRUE(manager.value()->register_hotkey(escape).ok());
  EXPECT_FALSE(manager.value()->register_hotkey(escape).ok()) << "held twice";
  auto events = std::shared_ptr<os::HotKeyEventReceiver>(hot_keys.events());
  std::packaged_task<std::vector<os::HotKeyEvent>()> read_two([events] {
    std::vector<os::HotKeyEvent> got;
    for (int i = 0; i < 2; ++i) {
      if (auto e = events->recv()) got.push_back(*e);
    }
    return got;
  });
  auto read = read_two.get_future();
  std::thread reader(std::move(read_two));
  type_on(x->display_name(), {{9, true}, {9, false}});
  if (read.wait_for(10s) != std::future_status::ready) {
    // Its reader waits on for the rest of the process.
    reader.detach();
    FAIL() << "no hot-key event came";
  }
  reader.join();
  const auto got = read.get();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, escape.id());
  EXPECT_EQ(got[0].state, os::HotKeyState::Pressed);
  EXPECT_EQ(got[1].state, os::HotKeyState::Released);

  // The listener hands a key on before it takes the next, so none of them reached the tap.
  {
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(count_of(seen.events, 53), 0) << "a held hot key reached the tap";
  }

  // Let go, Escape is the taps' again.
  ASSERT_TRUE(manager.value()->unregister_hotkey(escape).ok());
  type_on(x->display_name(), {{9, true}, {9, false}});
  EXPECT_TRUE(seen.wait_for([](const auto& e) { return count_of(e, 53) == 2; }, 10s));
}

}  // namespace
}  // namespace tq::test
