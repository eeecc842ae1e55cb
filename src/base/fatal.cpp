/*
 * Joins the message and the optional error into one line, sends it to the log or, when none is
 * installed, to standard error, then aborts.
 */
#include "base/fatal.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/log.h"

namespace tq::base {

void fatal(std::string_view message, std::string_view error) {
  std::string text(message);
  if (!error.empty()) {
    text += ": ";
    text += error;
  }
  if (log::installed()) {
    log::emit(log::Level::Error, "talvo_quorl", text);
  } else {
    std::string line = text + "\n";
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
  }
  std::abort();
}

}  // namespace tq::base
