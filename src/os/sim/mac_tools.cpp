// The Mac's own tools, as the program starts them there: the sound player "afplay", "open" for
// links, "defaults" for the Fn key's usage, and the bundle's "Info.plist" for the kind of build.
// The child processes are the simulation's (os/sim/processes.h), so a test sees each argument
// list and scripts the tools' answers.

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

#include "base/files.h"
#include "os/sim/desktop.h"

namespace tq::os {
namespace {

constexpr const char* kUsageDomain = "com.apple.HIToolbox";
constexpr const char* kUsageKey = "AppleFnUsageType";

// "defaults read" prints the integer alone: an optional sign and digits, nothing else once the
// surrounding white space is gone.
std::optional<long long> parse_defaults_integer(std::string_view text) {
  const auto space = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(space) - first + 1);
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

base::Result<std::unique_ptr<ChildProcess>, std::string> sim::play_sound_file(
    const std::filesystem::path& path) {
  return sim::spawn_process({"/usr/bin/afplay", path.string()});
}

void sim::open_link(const std::string& url) { (void)sim::spawn_process({"/usr/bin/open", url}); }

std::optional<long long> sim::fn_key_usage() {
  auto out = sim::run_process({"defaults", "read", kUsageDomain, kUsageKey});
  if (!out || out.value().exit_status != 0) return std::nullopt;
  return parse_defaults_integer(out.value().standard_output);
}

bool sim::set_fn_key_usage(int usage) {
  const std::string value = std::to_string(usage);
  auto first = sim::run_process({"defaults", "write", kUsageDomain, kUsageKey, "-int", value});
  (void)sim::run_process({"defaults", "write", "-g", kUsageKey, "-int", value});
  return first && first.value().exit_status == 0;
}

// The bundle's information file is the "Contents" folder's, two folders above the executable;
// it is read as text, not parsed.
bool sim::is_development_build(const std::filesystem::path& executable,
                               std::string_view development_identifier) {
  const std::filesystem::path info = executable.parent_path().parent_path() / "Info.plist";
  auto text = base::read_file(info);
  if (!text) return false;
  return text.value().find("<string>" + std::string(development_identifier) + "</string>") !=
         std::string::npos;
}

}  // namespace tq::os
