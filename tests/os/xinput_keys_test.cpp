#include "os/linux/xinput_keys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tq::os::linux_desktop {
namespace {

TEST(XInputKeys, PhysicalKeysMapToMacKeyCodes) {
  struct Case {
    const char* key;
    unsigned x;
    std::optional<std::uint16_t> mac;
  };
  const std::vector<Case> cases = {
      {"right Super", 134, 54},
      {"left Super", 133, 55},
      {"left Alt", 64, 58},
      {"right Alt", 108, 61},
      {"left Ctrl", 37, 59},
      {"right Ctrl", 105, 62},
      {"left Shift", 50, 56},
      {"right Shift", 62, 60},
      {"Menu", 135, 63},
      {"Escape", 9, 53},
      {"Return", 36, 36},
      {"A", 38, 0},
      {"S", 39, 1},
      {"H", 43, 4},
      {"G", 42, 5},
      {"V", 55, 9},
      {"B", 56, 11},
      {"Q", 24, 12},
      {"T", 28, 17},
      {"Y", 29, 16},
      {"M", 58, 46},
      {"1", 10, 18},
      {"5", 14, 23},
      {"6", 15, 22},
      {"9", 18, 25},
      {"0", 19, 29},
      // The keys of an edit.
      {"Space", 65, 49},
      {"Backspace", 22, 51},
      {"Delete", 119, 117},
      {"keypad Enter", 104, 76},
      {"Left", 113, 123},
      {"Right", 114, 124},
      {"Down", 116, 125},
      {"Up", 111, 126},
      {"minus", 20, 27},
      {"equal", 21, 24},
      {"left bracket", 34, 33},
      {"right bracket", 35, 30},
      {"backslash", 51, 42},
      {"semicolon", 47, 41},
      {"apostrophe", 48, 39},
      {"grave", 49, 50},
      {"comma", 59, 43},
      {"period", 60, 47},
      {"slash", 61, 44},
      {"ISO section", 94, 10},
      {"Tab", 23, std::nullopt},
      {"Caps Lock", 66, std::nullopt},
      {"F1", 67, std::nullopt},
      {"none", 0, std::nullopt},
      {"beyond", 255, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(mac_key_code(c.x), c.mac);
  }
}

// An X server of the test's own, on a display number it picks.
class Xvfb {
 public:
  // The number comes on a line of its own, and not always first: while other servers start at
  // the same time, Xvfb says which display numbers it found taken before it names its own.
  Xvfb()
      : process_("/usr/bin/Xvfb", {{"PATH", "/usr/bin:/bin"}},
                 {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "320x240x24"}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (display_.empty() && std::chrono::steady_clock::now() < deadline) {
      // Reads what arrives meanwhile, a tenth of a second at a time.
      (void)process_.wait_for_output("\x01", std::chrono::milliseconds(100));
      std::istringstream lines(process_.output());
      for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
          display_ = ":" + line;
        }
      }
    }
  }
  const std::string& display() const { return display_; }

 private:
  test::ChildProcess process_;
  std::string display_;
};

using Keys = std::vector<std::pair<unsigned, bool>>;
using Delivered = std::vector<std::pair<std::uint16_t, bool>>;

// What a listener on `display` delivers while another client types `keys` (X key code, down)
// through XTest, as a person would on a keyboard: no window of ours has the focus. Waits for
// `count` deliveries at most 5 s.
Delivered delivered_for(const std::string& display, const Keys& keys, std::size_t count) {
  std::mutex mutex;
  std::condition_variable changed;
  Delivered got;
  auto listener = listen_raw_keys(
      [&](std::uint16_t code, bool down) {
        std::lock_guard lock(mutex);
        got.emplace_back(code, down);
        changed.notify_all();
      },
      display);
  EXPECT_TRUE(listener.ok()) << listener.error();
  if (!listener.ok()) return {};

  Display* typist = XOpenDisplay(display.c_str());
  EXPECT_NE(typist, nullptr);
  if (!typist) return {};
  for (auto [key, down] : keys) XTestFakeKeyEvent(typist, key, down ? True : False, 0);
  XSync(typist, False);
  XCloseDisplay(typist);

  std::unique_lock lock(mutex);
  changed.wait_for(lock, std::chrono::seconds(5), [&] { return got.size() >= count; });
  return got;
}

TEST(XInputKeys, KeysOfTheWholeDisplayArriveMappedAndInOrder) {
  if (!std::filesystem::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb server;
  ASSERT_FALSE(server.display().empty());
  const Delivered expected = {{54, true},  {0, true},  {0, false},
                              {54, false}, {53, true}, {53, false}};
  EXPECT_EQ(delivered_for(server.display(),
                          {{134, true},
                           {38, true},
                           {38, false},
                           {134, false},
                           {67, true},
                           {67, false},
                           {9, true},
                           {9, false}},
                          expected.size()),
            expected);
}

// A person's edit of a field, "a, b." then BackSpace, Delete and Left, arrives key by key.
TEST(XInputKeys, TheKeysOfAnEditArrive) {
  if (!std::filesystem::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb server;
  ASSERT_FALSE(server.display().empty());
  Keys typed;
  Delivered expected;
  for (auto [x, mac] : std::vector<std::pair<unsigned, std::uint16_t>>{
           {38, 0}, {59, 43}, {65, 49}, {56, 11}, {60, 47}, {22, 51}, {119, 117}, {113, 123}}) {
    typed.insert(typed.end(), {{x, true}, {x, false}});
    expected.insert(expected.end(), {{mac, true}, {mac, false}});
  }
  EXPECT_EQ(delivered_for(server.display(), typed, expected.size()), expected);
}

// The table is read both ways (the hot keys' grabs look up the X key of a Mac code), so no two
// physical keys may share a Mac code.
TEST(XInputKeys, EachMacKeyCodeBelongsToOnePhysicalKey) {
  std::map<std::uint16_t, unsigned> seen;
  for (unsigned x = 0; x < 256; ++x) {
    const auto mac = mac_key_code(x);
    if (!mac) continue;
    const auto [at, fresh] = seen.emplace(*mac, x);
    EXPECT_TRUE(fresh) << "Mac code " << *mac << " for X keys " << at->second << " and " << x;
  }
}

TEST(XInputKeys, NoDisplayIsAnError) {
  EXPECT_FALSE(listen_raw_keys([](std::uint16_t, bool) {}, std::string(":9999")).ok());
}

}  // namespace
}  // namespace tq::os::linux_desktop
