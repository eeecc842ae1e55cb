// Child processes on the X11 desktop: real ones, started and run on the machine. The macOS tools
// the program names do their work through this desktop's counterparts where it has one (the
// sound players for afplay, xdg-open for a link given to open); the others answer that there is
// none.

#include <string>
#include <string_view>

#include "os/linux/host_process.h"
#include "os/linux/xdg_open.h"
#include "os/x11/parts.h"

namespace tq::os::x11 {
namespace {

bool is_open(std::string_view program) { return program == "/usr/bin/open" || program == "open"; }
bool is_sound_player(std::string_view program) { return program == "/usr/bin/afplay"; }

// The settings of macOS and its scripting host: the Fn key's use, the output's mute. This desktop
// has other parts for what the program needs of them.
bool is_mac_tool(std::string_view program) {
  return program == "defaults" || program == "/usr/bin/defaults" || program == "osascript" ||
         program == "/usr/bin/osascript" || is_open(program) || is_sound_player(program);
}

std::string no_counterpart(const Argv& argv) {
  return argv[0] + " has no counterpart on this desktop";
}

base::Result<std::unique_ptr<ChildProcess>, std::string> spawn(const Argv& argv) {
  if (argv.empty()) return base::err(std::string("no program given"));
  if (is_sound_player(argv[0]) && argv.size() == 2) return linux_desktop::play_sound(argv[1]);
  // A web link opens in the desktop's browser; System Settings' panes have no counterpart (the
  // settings panes part opens this desktop's own).
  if (is_open(argv[0]) && argv.size() == 2 && !argv[1].starts_with("x-apple.")) {
    auto opener = linux_desktop::url_opener();
    if (!opener) return base::err(std::string("xdg-open is not installed"));
    return linux_desktop::spawn_host({*opener, argv[1]});
  }
  if (is_mac_tool(argv[0])) return base::err(no_counterpart(argv));
  return linux_desktop::spawn_host(argv);
}

base::Result<ProcessOutput, std::string> run(const Argv& argv) {
  if (argv.empty()) return base::err(std::string("no program given"));
  if (is_mac_tool(argv[0])) return base::err(no_counterpart(argv));
  return linux_desktop::run_host(argv);
}

base::Result<void, std::string> open_in_browser(const std::string& url, BrowserFailed failed) {
  return xdg::open(url, std::move(failed));
}

}  // namespace

ProcessesPart processes_part() { return {spawn, run}; }

BrowserPart browser_part() { return {open_in_browser}; }

}  // namespace tq::os::x11
