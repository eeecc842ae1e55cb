// The machine under the real desktop: its monotonic clock for the blocking reads and their
// waits, and its description from os-release and the kernel.

#include <sys/utsname.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "os/x11/parts.h"

namespace tq::os::x11 {
namespace {

base::TimePoint machine_now() { return std::chrono::steady_clock::now(); }

void machine_sleep(base::Duration duration) {
  if (duration > base::Duration::zero()) std::this_thread::sleep_for(duration);
}

// A value of os-release as the shell would read it: quotes removed, a backslash's character
// taken as it is.
std::string unquoted(std::string_view value) {
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
    value.remove_suffix(1);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    const char quote = value.front();
    value = value.substr(1, value.size() - 2);
    if (quote == '\'') return std::string(value);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      out += value[i];
    }
    return out;
  }
  return std::string(value);
}

MachineDescription describe_this_machine() {
  MachineDescription machine{"Linux", "", ""};
  machine.os_version = os_release_version({"/etc/os-release", "/usr/lib/os-release"});
  struct utsname names {};
  if (uname(&names) == 0) machine.architecture = names.machine;
  return machine;
}

}  // namespace

std::string os_release_field(std::string_view text, std::string_view key) {
  std::istringstream lines{std::string(text)};
  std::string line;
  std::string found;
  while (std::getline(lines, line)) {
    std::string_view rest = line;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (rest.size() <= key.size() || rest.substr(0, key.size()) != key || rest[key.size()] != '=')
      continue;
    // As in the shell, a later assignment wins.
    found = unquoted(rest.substr(key.size() + 1));
  }
  return found;
}

std::string os_release_version(const std::vector<std::filesystem::path>& files) {
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    return os_release_field(text.str(), "VERSION_ID");
  }
  return {};
}

BlockingClockPart machine_clock_part() { return {&machine_now, &machine_sleep}; }

MachinePart machine_part() { return {&describe_this_machine}; }

}  // namespace tq::os::x11
