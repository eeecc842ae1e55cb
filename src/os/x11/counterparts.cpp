/*
 * Fills the Fn-key and bundle parts with small functions, most of which report that there is
 * nothing, and hands sounds and links to the Linux desktop helpers. The two part functions only
 * return function pointers, so nothing is looked up until one of those is called.
 */
#include "os/x11/counterparts.h"

#include "base/log.h"
#include "os/linux/host_process.h"
#include "os/x11/terminals.h"

namespace tq::os::x11 {
namespace {

constexpr const char* kCounterpartsTarget = "talvo_quorl_client::os";

std::optional<long long> no_fn_key_usage() { return std::nullopt; }

bool write_no_fn_key_usage(int) {
  TQ_INFO(kCounterpartsTarget, "no Fn-key usage setting on this desktop; nothing written");
  return false;
}

bool no_development_bundle(const std::filesystem::path&, std::string_view) { return false; }
std::optional<std::string> no_information_file() { return std::nullopt; }
// No bundle identifier: the updater stays off, as it does without a framework.
std::optional<std::string> no_identifier() { return std::nullopt; }

// The application is the executable itself, installed or in the build.
base::Result<std::filesystem::path, std::string> the_executable() {
  // Read through the error_code overload, so a failure comes back as an error value instead of an
  // exception.
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::err(ec.message());
  return exe;
}

}  // namespace

base::Result<std::unique_ptr<ChildProcess>, std::string> play_sound_file_with_hand_over(
    const std::filesystem::path& path) {
  return linux_desktop::play_sound(path.string());
}

void open_link_with_xdg_open(const std::string& url) {
  const std::optional<std::string> opener = linux_desktop::url_opener();
  if (!opener) {
    TQ_WARN(kCounterpartsTarget, "cannot open the link: no xdg-open on this desktop");
    return;
  }
  // The url is an argument of its own, after the opener.
  auto started = linux_desktop::spawn_host({*opener, url});
  if (!started)
    TQ_WARN(kCounterpartsTarget,
            "cannot open the link: xdg-open did not start: " + started.error());
}

FnKeyPart fn_key_part() { return {&no_fn_key_usage, &write_no_fn_key_usage}; }

// Given by position: the first two functions have the same type, so swapped they would still
// compile.
BundlePart bundle_part() {
  return {&no_information_file, &no_identifier, &the_executable, &no_development_bundle};
}

bool is_terminal_window_class(std::string_view window_class) {
  return terminal_class(window_class).has_value();
}

}  // namespace tq::os::x11
