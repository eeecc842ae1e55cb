/*
 * Runs the accessibility bus launcher as a child process on a private session bus, returns from
 * construction once its bus name has an owner, and terminates the child on destruction. The
 * settings the launcher starts with are the same ones handed out for applications, so both sides
 * agree on them. A separate function counts, in log text, the calls to one process that used up
 * the time-out.
 */
#include "accessibility_bus.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <string>

#include "support/eventually.h"

namespace tq::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLauncher = "/usr/libexec/at-spi-bus-launcher";

}  // namespace

AccessibilityBus::AccessibilityBus(const PrivateSessionBus& bus, const std::string& display,
                                   bool knows_display,
                                   const std::map<std::string, std::string>& more) {
  if (::access(kLauncher, X_OK) != 0)
    throw std::runtime_error("at-spi-bus-launcher is not installed (scripts/setup installs it)");
  std::map<std::string, std::string> launch = env();
  launch["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  if (knows_display) launch["DISPLAY"] = display;
  if (const char* path = std::getenv("PATH")) launch["PATH"] = path;
  // Merged last, so a caller's value replaces any set above, even the session bus address.
  for (const auto& [k, v] : more) launch[k] = v;
  launcher_ = std::make_unique<ChildProcess>(kLauncher, launch,
                                             std::vector<std::string>{"--launch-immediately"});
  if (!eventually([&] { return bus.has_owner("org.a11y.Bus"); }, 20s))
    throw std::runtime_error("the accessibility bus did not come up: " + launcher_->output());
}

AccessibilityBus::~AccessibilityBus() {
  launcher_->send_signal(SIGTERM);
  (void)launcher_->wait_exit(5s);
}

std::map<std::string, std::string> AccessibilityBus::env() {
  return {{"GSETTINGS_BACKEND", "memory"}, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};
}

std::size_t accessibility_time_outs(std::string_view log, pid_t pid) {
  // The space after the number keeps pid 12 from matching a line about pid 123.
  const std::regex line("pid=" + std::to_string(pid) + " took ([0-9]+) ms to answer");
  std::size_t n = 0;
  for (std::cregex_iterator at(log.data(), log.data() + log.size(), line), end; at != end; ++at) {
    // Adds 0 or 1: against the 1000 ms limit, "took 999 ms" adds nothing and "took 1000 ms" adds
    // one.
    n += std::chrono::milliseconds(std::stoll((*at)[1])) >= kAccessibilityTimeOut;
  }
  return n;
}

}  // namespace tq::test
