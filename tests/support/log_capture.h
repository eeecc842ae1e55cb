#pragma once
// Captures the events the code under test logs through the process-wide dispatcher, for as long
// as a LogCapture lives. Every level is captured while one is active.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"

namespace tq::test {

struct CapturedEvent {
  log::Level level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;  // values as written, text unquoted
  std::string field(std::string_view name) const;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedEvent> events() const;
  std::vector<std::string> messages_starting_with(std::string_view prefix) const;
  std::vector<CapturedEvent> at_level(log::Level level) const;
};

}  // namespace tq::test
