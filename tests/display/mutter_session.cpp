/*
 * Runs a headless mutter with a session bus, an XWayland display and an accessibility bus of its
 * own, and starts clients in it. The environment grows as the start goes on: env() adds the X
 * display, its authority file and the accessibility address only once they are known, so mutter
 * gets fewer variables than the clients after it. Readiness is polled at each stage, because a
 * process that runs does not yet answer. Questions about the focused window are put by short-lived
 * child processes, which run() places in the same session.
 */
#include "mutter_session.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "support/eventually.h"

namespace tq::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Empty for a missing file as well as an empty one; start() takes both as not written yet.
std::string first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The name ends in a part that differs from run to run, so the file is found by its prefix. A
// folder that cannot be opened gives none instead of throwing.
std::optional<fs::path> xwayland_authority(const fs::path& runtime) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(runtime, ec)) {
    if (entry.path().filename().string().starts_with(".mutter-Xwaylandauth.")) return entry.path();
  }
  return std::nullopt;
}

}  // namespace

std::unique_ptr<MutterSession> MutterSession::start(const fs::path& dir, std::string* error) {
  if (::access("/usr/bin/mutter", X_OK) != 0) {
    *error = "mutter is not installed (scripts/setup installs it)";
    return nullptr;
  }
  // From here on every early return destroys this object, and its destructor stops what was
  // started.
  std::unique_ptr<MutterSession> s(new MutterSession());
  s->dir_ = dir;
  s->runtime_ = dir / "run";
  fs::create_directories(s->runtime_);
  fs::create_directories(dir / "home");
  ::chmod(s->runtime_.c_str(), 0700);
  // Process 4242 gets "tq-mutter-4242". Two sessions of one process share the name and are told
  // apart by their runtime folders.
  s->wayland_display_ = "tq-mutter-" + std::to_string(::getpid());
  try {
    s->bus_ = std::make_unique<PrivateSessionBus>(dir / "bus");
  } catch (const std::exception& e) {
    *error = std::string("the session bus did not start: ") + e.what();
    return nullptr;
  }
  const fs::path display_file = dir / "x-display";
  auto env = s->env();
  // mutter serves these displays and must not be sent to them as a client. The two X variables are
  // not in the map yet, and erasing a missing key does nothing.
  env.erase("WAYLAND_DISPLAY");
  env.erase("DISPLAY");
  env.erase("XAUTHORITY");
  // mutter gives the command it starts the display of its XWayland.
  s->mutter_ = std::make_unique<ChildProcess>(
      "/usr/bin/mutter", env,
      std::vector<std::string>{
          "--headless", "--wayland", "--virtual-monitor", "1280x800",
          "--wayland-display=" + s->wayland_display_, "--", "/bin/sh", "-c",
          "echo \"$DISPLAY\" > " + display_file.string() + "; exec sleep 100000"});
  const bool up = eventually(
      [&] {
        // Four things that appear in their own time: the Wayland socket, the X display's number,
        // its authority file and the remote desktop service on the bus. The shell creates the
        // display file before echo fills it, so its first line is tested and not its existence.
        return (fs::exists(s->runtime_ / s->wayland_display_) &&
                !first_line(display_file).empty() && xwayland_authority(s->runtime_) &&
                s->bus_->has_owner("org.gnome.Mutter.RemoteDesktop"));
      },
      30s);
  if (!up) {
    // Allows up to a second for a line from mutter, so that the message has something to quote.
    s->mutter_->wait_for_output("\n", 1s);
    *error = "mutter did not come up: " + s->mutter_->output();
    return nullptr;
  }
  // From here env() includes DISPLAY and XAUTHORITY. The authority file can be dereferenced
  // because the wait above succeeded only after finding it.
  s->x_display_ = first_line(display_file);
  s->xauthority_ = *xwayland_authority(s->runtime_);
  // Without the display the launcher names its socket alike for every session: in this one's
  // runtime folder it is this session's alone.
  try {
    s->accessibility_ = std::make_unique<AccessibilityBus>(
        *s->bus_, s->x_display_, false,
        std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", s->runtime_.string()},
                                           {"HOME", (dir / "home").string()}});
  } catch (const std::exception& e) {
    *error = std::string("the accessibility bus did not start: ") + e.what();
    return nullptr;
  }
  // The launcher owns its name before its bus answers; the program asks for it once, at start.
  const bool answers = eventually(
      [&] {
        auto ask =
            s->run({"/usr/bin/gdbus", "call", "--session", "--dest", "org.a11y.Bus",
                    "--object-path", "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"});
        const auto status = ask->wait_exit(10s);
        if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return false;
        // gdbus prints ('unix:path=...,guid=...',)
        const std::string out = ask->output();
        // For ('unix:path=/tmp/x,guid=1f',) begin is 2 and end is the closing quote, which leaves
        // unix:path=/tmp/x,guid=1f. Without "unix:" the second search starts at npos and finds
        // nothing either, so both are checked together.
        const auto begin = out.find("unix:");
        const auto end = out.find('\'', begin);
        if (begin == std::string::npos || end == std::string::npos) return false;
        s->accessibility_address_ = out.substr(begin, end - begin);
        return true;
      },
      30s);
  if (!answers) {
    *error = "the accessibility bus does not give its address";
    return nullptr;
  }
  return s;
}

MutterSession::~MutterSession() {
  // The accessibility bus was built on the session bus and mutter owns a name there, so the
  // session bus goes last. mutter_ is null when the start failed before it.
  accessibility_.reset();
  if (mutter_) {
    mutter_->send_signal(SIGTERM);
    mutter_->wait_exit(10s);
  }
  bus_.reset();
}

std::map<std::string, std::string> MutterSession::env() const {
  std::map<std::string, std::string> env = {
      {"PATH", "/usr/bin:/bin"},
      {"HOME", (dir_ / "home").string()},
      {"XDG_RUNTIME_DIR", runtime_.string()},
      {"XDG_SESSION_TYPE", "wayland"},
      {"XDG_CURRENT_DESKTOP", "GNOME"},
      {"LANG", "C.UTF-8"},
      {"WAYLAND_DISPLAY", wayland_display_},
  };
  // What is not known yet is left out, not set to an empty value; start() relies on this when it
  // calls env() halfway.
  if (bus_) env["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
  if (!x_display_.empty()) env["DISPLAY"] = x_display_;
  if (!xauthority_.empty()) env["XAUTHORITY"] = xauthority_.string();
  // Named outright: no client looks for it on the X display's root window, where this launcher
  // does not write it.
  if (!accessibility_address_.empty()) env["AT_SPI_BUS_ADDRESS"] = accessibility_address_;
  return env;
}

std::unique_ptr<ChildProcess> MutterSession::run(
    const std::vector<std::string>& command, const std::map<std::string, std::string>& more) const {
  auto env = this->env();
  // Later layers win: the session's variables, then the accessibility ones, then the caller's.
  for (const auto& [k, v] : AccessibilityBus::env()) env[k] = v;
  for (const auto& [k, v] : more) env[k] = v;
  // The first word is passed on as the program just as written, so callers here give full paths;
  // `command` must not be empty.
  return std::make_unique<ChildProcess>(
      command.front(), env, std::vector<std::string>(command.begin() + 1, command.end()));
}

std::unique_ptr<ChildProcess> MutterSession::start_gtk_entry(const fs::path& file) const {
  auto child =
      run({"/usr/bin/python3", TQ_GTK_TARGET_PATH, file.string()}, {{"GDK_BACKEND", "wayland"}});
  if (!child->wait_for_output("ready", 20s)) return nullptr;
  // Shown is not yet in front: mutter gives it the focus, and the accessibility bus says so, a
  // moment later.
  if (!eventually([&] { return frame_active(child->pid()); }, 20s)) return nullptr;
  return child;
}

bool MutterSession::frame_active(pid_t pid) const {
  // Looks through the applications on the accessibility bus for the one with this process number,
  // and prints a word for each of its windows in the active state. After -c the number is
  // sys.argv[1].
  const std::string script =
      "import sys, warnings\n"
      "warnings.simplefilter('ignore')\n"
      "import gi\n"
      "gi.require_version('Atspi', '2.0')\n"
      "from gi.repository import Atspi\n"
      "d = Atspi.get_desktop(0)\n"
      "for i in range(d.get_child_count()):\n"
      "    a = d.get_child_at_index(i)\n"
      "    if a is None or a.get_process_id() != int(sys.argv[1]):\n"
      "        continue\n"
      "    for j in range(a.get_child_count()):\n"
      "        w = a.get_child_at_index(j)\n"
      "        if w is not None and w.get_state_set().contains(Atspi.StateType.ACTIVE):\n"
      "            print('active')\n";
  auto ask = run({"/usr/bin/python3", "-c", script, std::to_string(pid)});
  const auto status = ask->wait_exit(10s);
  // The script also exits with 0 when it finds no such window, so the printed word decides. A
  // failed or late script counts as not active, and the caller's poll asks again.
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0 &&
         ask->output().find("active") != std::string::npos;
}

std::string MutterSession::x_active_class() const {
  // xprop prints a line ending in "# 0x1400003"; sed keeps what follows the "# " and drops
  // anything from a comma on. An id of 0x0 means no active X window: the test then fails, the
  // shell exits nonzero and the result is empty. Otherwise the whole WM_CLASS line is returned,
  // not just the class.
  auto ask = run({"/bin/sh", "-c",
                  "id=$(xprop -root _NET_ACTIVE_WINDOW | sed 's/.*# //; s/,.*//'); "
                  "[ \"$id\" != 0x0 ] && xprop -id \"$id\" WM_CLASS"});
  const auto status = ask->wait_exit(10s);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return "";
  return ask->output();
}

}  // namespace tq::test
