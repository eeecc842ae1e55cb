#pragma once
// The desktop's accessibility bus for a test: at-spi2-core's bus launcher on the test's private
// session bus (which starts the accessibility bus and, on demand, the registry), so the
// applications of the test's display and the program find each other there and nowhere else.

#include <sys/types.h>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "support/private_keyring.h"
#include "support/process.h"

namespace tq::test {

// The program's time-out for one call to an application on the bus (the library's messaging
// time-out, which the program sets).
inline constexpr std::chrono::milliseconds kAccessibilityTimeOut{1000};

// The time-outs the AT-SPI reader ran into asking the application of `pid`, in `log` (the
// program's log, or the messages a test captured, one a line): each call it logs as having
// taken the whole time-out or more.
std::size_t accessibility_time_outs(std::string_view log, pid_t pid);

class AccessibilityBus {
 public:
  // Throws when the launcher is not installed or does not own its name on `bus` in time.
  // `knows_display` false: the launcher runs without the display, as one the session bus starts
  // without it in its environment does, and never names its bus on the display.
  // `more` joins the launcher's environment.
  AccessibilityBus(const PrivateSessionBus& bus, const std::string& display,
                   bool knows_display = true, const std::map<std::string, std::string>& more = {});
  ~AccessibilityBus();
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;

  // What an application needs besides the desktop's env() to be read: the settings in memory
  // (toolkit accessibility never reaches the person's own settings) and Qt's bridge switched on.
  static std::map<std::string, std::string> env();

 private:
  std::unique_ptr<ChildProcess> launcher_;
};

}  // namespace tq::test
