/*
 * Brings up a headless sway desktop under another user's account and runs programs in it. start()
 * goes in order of dependence: folders and configuration, the session bus, the accessibility bus
 * if asked for, then sway, each waited for before the next. env() is worked out from the session's
 * state at each call, so it serves both while start() is still under way and once sway is up;
 * run() builds on it, and the other helpers build on run().
 */
#include "sway_session.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/eventually.h"
#include "support/other_user.h"

namespace tq::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The other user's own: the session's folders are theirs, private as a login's are.
bool give(const fs::path& path, mode_t mode) {
  return ::chown(path.c_str(), OtherUser::uid(), OtherUser::gid()) == 0 &&
         ::chmod(path.c_str(), mode) == 0;
}

// Takes a name such as wayland-1 and passes over its companion wayland-1.lock. With the error
// code, a folder that cannot be opened gives no entries instead of throwing.
std::optional<fs::path> wayland_socket(const fs::path& runtime) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(runtime, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("wayland-") && !name.ends_with(".lock") && entry.is_socket(ec))
      return entry.path();
  }
  return std::nullopt;
}

}  // namespace

std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::unique_ptr<SwaySession> SwaySession::start(const fs::path& dir, const SwayOptions& options,
                                                std::string* error) {
  if (auto why = OtherUser::unavailable()) {
    *error = *why;
    return nullptr;
  }
  if (::access("/usr/bin/sway", X_OK) != 0) {
    *error = "sway is not installed (scripts/setup installs it)";
    return nullptr;
  }
  // Held by the pointer from here on, so each early return below runs the destructor, which stops
  // whatever had been started by then.
  std::unique_ptr<SwaySession> s(new SwaySession());
  s->dir_ = dir;
  s->runtime_ = dir / "run";
  fs::create_directories(s->runtime_);
  fs::create_directories(dir / "home");
  if (!give(dir, 0755) || !give(s->runtime_, 0700) || !give(dir / "home", 0700)) {
    *error = "cannot give the session's folders to the other user";
    return nullptr;
  }
  {
    // The block closes the stream, so the whole text is written out before sway reads it. The
    // test's own lines go last, after these defaults.
    std::ofstream config(dir / "sway.config");
    config << "output HEADLESS-1 resolution 1280x800\n"
           << "default_border none\n"
           << "focus_on_window_activation focus\n"
           << (options.xwayland ? "xwayland enable\n" : "xwayland disable\n") << options.config;
  }
  ::chmod((dir / "sway.config").c_str(), 0644);

  // The session bus of the other user, for the applications' accessibility.
  s->bus_ = OtherUser::start({"dbus-daemon", "--session", "--nofork", "--print-address",
                              "--address=unix:path=" + (s->runtime_ / "bus").string()},
                             {{"PATH", "/usr/bin:/bin"}, {"HOME", (dir / "home").string()}});
  if (!s->bus_->wait_for_output("unix:", 10s)) {
    *error = "the session bus did not start: " + s->bus_->output();
    return nullptr;
  }
  // Set before the first run(), because env() hands this address to each command.
  s->bus_address_ = "unix:path=" + (s->runtime_ / "bus").string();
  if (options.accessibility) {
    s->accessibility_ = s->run({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
                               {{"GSETTINGS_BACKEND", "memory"}});
    const std::vector<std::string> ask = {"dbus-send",
                                          "--session",
                                          "--print-reply",
                                          "--dest=org.freedesktop.DBus",
                                          "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus.NameHasOwner",
                                          "string:org.a11y.Bus"};
    // NameHasOwner succeeds with "boolean false" too, so the exit status is not enough and the
    // reply's text decides.
    if (!eventually(
            [&] {
              auto answer = s->output_of(ask);
              return answer && answer->find("boolean true") != std::string::npos;
            },
            20s)) {
      *error = "the accessibility bus did not come up: " + s->accessibility_->output();
      return nullptr;
    }
  }
  s->accessible_ = options.accessibility;

  auto env = s->env();
  // sway is to make a display here, not join one. WAYLAND_DISPLAY comes into env() only once
  // socket_ is set below.
  env.erase("WAYLAND_DISPLAY");
  env["WLR_BACKENDS"] = "headless";
  env["WLR_LIBINPUT_NO_DEVICES"] = "1";
  env["WLR_RENDERER"] = "pixman";
  s->sway_ = OtherUser::start({"sway", "-c", (dir / "sway.config").string()}, env);
  // Output without a socket also ends the wait, so a sway that reports an error at once does not
  // use up the 15 seconds. The socket is then looked up again, and without one the start has
  // failed.
  const bool up = eventually(
      [&] { return wayland_socket(s->runtime_).has_value() || !s->sway_->output().empty(); }, 15s);
  auto socket = wayland_socket(s->runtime_);
  if (!up || !socket) {
    // Gives the message a moment to reach the end of its line before it is quoted.
    s->sway_->wait_for_output("\n", 1s);
    *error = "sway did not come up: " + s->sway_->output();
    return nullptr;
  }
  s->socket_ = *socket;
  // Ready once it answers its own IPC.
  if (!eventually(
          [&] {
            return s->output_of({"swaymsg", "-t", "get_version"}).has_value();
          },
          15s)) {
    *error = "sway does not answer swaymsg";
    return nullptr;
  }
  return s;
}

// The bus goes last, since the other two were given its address. Members still null after a
// partial start are skipped.
SwaySession::~SwaySession() {
  if (accessibility_) {
    accessibility_->send_signal(SIGTERM);
    accessibility_->wait_exit(10s);
  }
  if (sway_) {
    sway_->send_signal(SIGTERM);
    sway_->wait_exit(10s);
  }
  if (bus_) {
    bus_->send_signal(SIGTERM);
    bus_->wait_exit(10s);
  }
}

std::map<std::string, std::string> SwaySession::env() const {
  std::map<std::string, std::string> env = {
      {"PATH", "/usr/bin:/bin"},
      {"HOME", (dir_ / "home").string()},
      {"XDG_RUNTIME_DIR", runtime_.string()},
      {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
      {"XDG_SESSION_TYPE", "wayland"},
      {"LANG", "C.UTF-8"},
  };
  // Clients resolve a bare name against XDG_RUNTIME_DIR, so run/wayland-1 is passed as wayland-1.
  if (!socket_.empty()) env["WAYLAND_DISPLAY"] = socket_.filename().string();
  // sway's IPC socket for swaymsg.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(runtime_, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("sway-ipc.")) env["SWAYSOCK"] = entry.path().string();
  }
  return env;
}

std::unique_ptr<ChildProcess> SwaySession::run(
    const std::vector<std::string>& command, const std::map<std::string, std::string>& more) const {
  auto env = this->env();
  // Values in `more` replace the session's own of the same name.
  for (const auto& [k, v] : more) env[k] = v;
  return OtherUser::start(command, env);
}

std::optional<std::string> SwaySession::output_of(
    const std::vector<std::string>& command, const std::map<std::string, std::string>& more) const {
  auto child = run(command, more);
  const auto status = child->wait_exit(20s);
  // A timeout, a death by signal and a non-zero exit all give none; a command that succeeds
  // silently gives an empty string.
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return child->output();
}

std::unique_ptr<ChildProcess> SwaySession::start_gtk_entry(const fs::path& file,
                                                           const std::string& program,
                                                           bool on_bus) const {
  std::map<std::string, std::string> more = {{"GDK_BACKEND", "wayland"}};
  // Joining the bus takes both an accessible session and `on_bus`; otherwise NO_AT_BRIDGE keeps
  // GTK from loading its accessibility bridge.
  if (accessible_ && on_bus) {
    more["GSETTINGS_BACKEND"] = "memory";
  } else {
    more["NO_AT_BRIDGE"] = "1";
  }
  std::vector<std::string> command = {"python3", TQ_GTK_TARGET_PATH, file.string()};
  if (!program.empty()) command.push_back(program);
  auto child = run(command, more);
  if (!child->wait_for_output("ready", 20s)) return nullptr;
  return child;
}

}  // namespace tq::test
