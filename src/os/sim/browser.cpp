/*
 * Records each URL the program opens and answers with the outcome scripted beforehand. The
 * scripting calls, the readers and the open itself share one mutex, so they may come from
 * different threads. The free function at the end does its work through BrowserAccess, on the
 * current world's Browser.
 */
#include "os/sim/browser.h"

#include "os/browser.h"
#include "os/sim/desktop.h"
#include "os/sim/host.h"
#include "os/sim/world.h"

namespace tq::os::sim {

Browser& browser() { return world().browser(); }

std::vector<std::string> Browser::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::optional<std::string> Browser::last_opened() const {
  std::lock_guard lock(mutex_);
  if (opened_.empty()) return std::nullopt;
  return opened_.back();
}

void Browser::fail_opens(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

void Browser::fail_opens_after_start(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  later_failure_ = std::move(error);
}

void Browser::set_opens_system_browser(bool on) {
  std::lock_guard lock(mutex_);
  system_browser_ = on;
}

struct BrowserAccess {
  static base::Result<void, std::string> open(Browser& b, const std::string& url,
                                              BrowserFailed failed) {
    bool system_browser = false;
    std::optional<std::string> later;
    {
      // The settings are copied out under the lock and used after it is dropped: mutex_ is not
      // recursive, so a `failed` that calls opened() would deadlock inside this block.
      std::lock_guard lock(b.mutex_);
      b.opened_.push_back(url);
      // Wins over a later failure: with both set, the caller gets this error and `failed` is not
      // called.
      if (b.failure_) return base::err(*b.failure_);
      system_browser = b.system_browser_;
      later = b.later_failure_;
    }
    // Wins over the system browser: with both set, the host never sees the URL, yet the open
    // returns success.
    if (later) {
      if (failed) failed(*later);
      return {};
    }
    if (system_browser) return world().host()->open_in_browser(url, std::move(failed));
    return {};
  }
};

}  // namespace tq::os::sim

namespace tq::os {

base::Result<void, std::string> sim::open_in_browser(const std::string& url, BrowserFailed failed) {
  return sim::BrowserAccess::open(sim::browser(), url, std::move(failed));
}

}  // namespace tq::os
