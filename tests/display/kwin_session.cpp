/*
 * Brings up a private KWin desktop out of child processes and runs clients inside it. The start
 * goes in order of need: folders and settings, the session bus, the optional accessibility bus,
 * then KWin, as each later process is given what the earlier steps made. env() ties them together,
 * since the launcher, KWin and the clients get their variables from it. A step that fails with a
 * message returns null, and the destructor of the half-built session stops whatever was already
 * running.
 */
#include "kwin_session.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/eventually.h"

namespace tq::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Passed to KWin as its socket and to clients as WAYLAND_DISPLAY. A bare name is looked up in
// XDG_RUNTIME_DIR, so sessions with different folders can share it.
constexpr const char* kSocket = "wayland-kwin";

}  // namespace

std::unique_ptr<KwinSession> KwinSession::start(const fs::path& dir, const KwinOptions& options,
                                                std::string* error) {
  if (::access("/usr/bin/kwin_wayland", X_OK) != 0) {
    *error = "kwin_wayland is not installed (scripts/setup installs it)";
    return nullptr;
  }
  std::unique_ptr<KwinSession> s(new KwinSession());
  s->dir_ = dir;
  s->runtime_ = dir / "run";
  fs::create_directories(s->runtime_);
  fs::create_directories(dir / "bin");
  // The applications folder under the XDG_DATA_HOME that env() gives, so entries written here are
  // the ones KWin sees.
  fs::create_directories(dir / "home" / ".local" / "share" / "applications");
  ::chmod(s->runtime_.c_str(), 0700);
  // Written before KWin starts, under the HOME that env() names. Layouts "ru,us" become the line
  // LayoutList=ru,us; an empty string writes no file at all.
  if (!options.layouts.empty()) {
    fs::create_directories(dir / "home" / ".config");
    std::ofstream(dir / "home" / ".config" / "kxkbrc")
        << "[Layout]\nUse=true\nLayoutList=" << options.layouts << "\n";
  }
  for (const auto& [name, content] : options.desktop_entries) {
    std::ofstream(dir / "home" / ".local" / "share" / "applications" / name) << content;
  }
  // The copy carries no file capability; its name stays, which KWin's own start-up looks for.
  std::error_code ec;
  // A folder used before already holds a copy, which would be an error without the overwrite.
  fs::copy_file("/usr/bin/kwin_wayland", dir / "bin" / "kwin_wayland",
                fs::copy_options::overwrite_existing, ec);
  if (ec) {
    *error = "cannot copy kwin_wayland: " + ec.message();
    return nullptr;
  }

  // Chosen here rather than read back from the daemon: env() hands it to every client, and run()
  // below already depends on it.
  s->bus_address_ = "unix:path=" + (s->runtime_ / "bus").string();
  s->bus_ = std::make_unique<ChildProcess>(
      "/usr/bin/dbus-daemon",
      std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"},
                                         {"HOME", (dir / "home").string()}},
      std::vector<std::string>{"--session", "--nofork", "--print-address",
                               "--address=" + s->bus_address_});
  // The daemon prints its address once it listens, so this text means clients can connect.
  if (!s->bus_->wait_for_output("unix:", 10s)) {
    *error = "the session bus did not start: " + s->bus_->output();
    return nullptr;
  }

  if (options.accessibility_bus) {
    s->accessibility_ = s->run({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"});
    const std::vector<std::string> owned = {"dbus-send",
                                            "--session",
                                            "--print-reply",
                                            "--dest=org.freedesktop.DBus",
                                            "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus.NameHasOwner",
                                            "string:org.a11y.Bus"};
    // A running launcher is not yet a bus. The session bus is asked, with a new dbus-send each
    // time, whether org.a11y.Bus has an owner; a failed call counts as not yet.
    if (!eventually(
            [&] {
              auto answer = s->output_of(owned);
              return answer && answer->find("boolean true") != std::string::npos;
            },
            20s)) {
      *error = "the accessibility bus did not come up: " + s->accessibility_->output();
      return nullptr;
    }
  }

  auto env = s->env();
  // KWin creates this socket itself; the variable is for its clients.
  env.erase("WAYLAND_DISPLAY");
  if (options.no_permission_checks) env["KWIN_WAYLAND_NO_PERMISSION_CHECKS"] = "1";
  // Its output to a file: a pipe nobody reads would stop it once full.
  const std::string command = "exec '" + (dir / "bin" / "kwin_wayland").string() +
                              "' --virtual --xwayland --no-lockscreen --width 1280 --height 800"
                              " --socket " +
                              kSocket + " > '" + (dir / "kwin.log").string() + "' 2>&1";
  s->kwin_ =
      std::make_unique<ChildProcess>("/bin/sh", env, std::vector<std::string>{"-c", command});
  const fs::path socket = s->runtime_ / kSocket;
  std::error_code sec;
  // The error code keeps a socket that is not there yet from throwing: it reads as false and the
  // poll goes on.
  if (!eventually([&] { return fs::is_socket(socket, sec); }, 30s)) {
    *error = "KWin did not come up: " + s->log();
    return nullptr;
  }
  return s;
}

KwinSession::~KwinSession() {
  // The bus goes last, as the other two use it. Each pointer may be null when the start stopped
  // early, and each wait is bounded, 30 seconds in all.
  if (kwin_) {
    kwin_->send_signal(SIGTERM);
    kwin_->wait_exit(10s);
  }
  if (accessibility_) {
    accessibility_->send_signal(SIGTERM);
    accessibility_->wait_exit(10s);
  }
  if (bus_) {
    bus_->send_signal(SIGTERM);
    bus_->wait_exit(10s);
  }
}

std::string KwinSession::log() const {
  // Read afresh at each call, so it can be used while KWin still writes; empty when there is no
  // file yet.
  std::ifstream in(dir_ / "kwin.log", std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::map<std::string, std::string> KwinSession::env() const {
  return {
      {"PATH", "/usr/bin:/bin"},
      {"HOME", (dir_ / "home").string()},
      {"XDG_DATA_HOME", (dir_ / "home" / ".local" / "share").string()},
      {"XDG_RUNTIME_DIR", runtime_.string()},
      {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
      {"XDG_SESSION_TYPE", "wayland"},
      {"XDG_CURRENT_DESKTOP", "KDE"},
      {"LANG", "C.UTF-8"},
      {"WAYLAND_DISPLAY", kSocket},
  };
}

std::unique_ptr<ChildProcess> KwinSession::run(
    const std::vector<std::string>& command, const std::map<std::string, std::string>& more) const {
  auto env = this->env();
  // `more` comes second, so it replaces a session variable of the same name.
  for (const auto& [k, v] : more) env[k] = v;
  // `command` must not be empty. A bare name such as "dbus-send" becomes /usr/bin/dbus-send; one
  // with a slash stays as it is.
  std::string program = command.front();
  if (program.find('/') == std::string::npos) program = "/usr/bin/" + program;
  return std::make_unique<ChildProcess>(
      program, env, std::vector<std::string>(command.begin() + 1, command.end()));
}

std::optional<std::string> KwinSession::output_of(
    const std::vector<std::string>& command, const std::map<std::string, std::string>& more) const {
  auto child = run(command, more);
  const auto status = child->wait_exit(20s);
  // No status means the time ran out; an end by a signal or a nonzero exit code also gives none,
  // so an empty string still means success.
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return child->output();
}

std::unique_ptr<ChildProcess> KwinSession::start_gtk_entry(const fs::path& file,
                                                           bool accessible) const {
  // Accessible, its toolkit settings in memory: the person's own are never touched.
  const std::map<std::string, std::string> more =
      accessible
          ? std::map<std::string, std::string>{{"GDK_BACKEND", "wayland"},
                                               {"GSETTINGS_BACKEND", "memory"}}
          : std::map<std::string, std::string>{{"GDK_BACKEND", "wayland"}, {"GTK_A11Y", "none"}};
  auto child = run({"python3", TQ_GTK_TARGET_PATH, file.string()}, more);
  if (!child->wait_for_output("ready", 20s)) return nullptr;
  return child;
}

}  // namespace tq::test
