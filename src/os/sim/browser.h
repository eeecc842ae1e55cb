#pragma once
// The simulated desktop's browser: it records every URL it is asked to open, so a test reads the
// sign-in page's address and plays the browser itself. The running program also hands each URL
// to the desktop's own browser; start-up switches that on, tests leave it off.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tq::os::sim {

class Browser {
 public:
  std::vector<std::string> opened() const;
  std::optional<std::string> last_opened() const;

  // While set, every open fails with this description (after being recorded).
  void fail_opens(std::optional<std::string> error);
  // While set, every open starts and then reports this failure, as an opener does that finds no
  // browser; the report comes before the open returns.
  void fail_opens_after_start(std::optional<std::string> error);
  // Whether each URL also goes to the desktop's browser ("xdg-open" on Linux).
  void set_opens_system_browser(bool on);

 private:
  friend struct BrowserAccess;
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
  std::optional<std::string> later_failure_;
  bool system_browser_ = false;
};

Browser& browser();

}  // namespace tq::os::sim
