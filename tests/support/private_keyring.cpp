/*
 * Gives tests a D-Bus session bus and a gnome-keyring-daemon of their own, with files under
 * folders the test names. The bus has to be up first: the keyring is started with its address and
 * counts as ready once the bus reports an owner for the Secret Service name. Secrets are then
 * stored and looked up by running secret-tool in the same environment as the daemon. Beside these
 * stand a socket that listens but never answers, and a search for given bytes in the files of a
 * folder.
 */
#include "support/private_keyring.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/temp_home.h"

namespace tq::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kStartLimit = 20s;
constexpr auto kToolLimit = 20s;

// Searches PATH in order and skips empty entries: "/a::/b" looks in /a and /b, not in the current
// folder.
std::string program(const std::string& name) {
  if (const char* path = std::getenv("PATH")) {
    std::stringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
      const fs::path candidate = fs::path(dir) / name;
      if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
  }
  throw std::runtime_error(name + " is not installed (scripts/setup installs it)");
}

// Starts from PATH alone, so the session's own bus address, home and runtime folder are not passed
// on.
std::map<std::string, std::string> base_env() {
  std::map<std::string, std::string> env;
  if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  return env;
}

std::string random_password() {
  std::ifstream in("/dev/urandom", std::ios::binary);
  unsigned char bytes[16] = {};
  in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  if (!in) throw std::runtime_error("read /dev/urandom");
  std::string out;
  char hex[3];
  // Two digits a byte, zero-padded (10 gives "0a"), make 32 characters from 16 bytes, with no
  // newline or null among them.
  for (unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    out += hex;
  }
  return out;
}

// A session bus's configuration without service directories: nothing is started on demand.
std::string bus_config(const fs::path& socket) {
  // The policy lets a client own any name, which the keyring daemon needs to take its own. The
  // socket path goes in unescaped, so it must hold no XML markup characters.
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
         socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

// Runs a short tool to its end; its output, or none when it failed or hung.
std::optional<std::string> run_tool(const std::string& tool,
                                    const std::map<std::string, std::string>& env,
                                    const std::vector<std::string>& args,
                                    const std::optional<std::string>& input = std::nullopt) {
  // A tool that is not installed throws from program() instead of giving an empty result.
  ChildProcess child(program(tool), env, args, input);
  auto status = child.wait_exit(kToolLimit);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return child.output();
}

}  // namespace

PrivateSessionBus::PrivateSessionBus(const fs::path& dir) {
  fs::create_directories(dir);
  const fs::path socket = dir / "bus";
  write_text(dir / "bus.conf", bus_config(socket));
  daemon_ = std::make_unique<ChildProcess>(
      program("dbus-daemon"), base_env(),
      std::vector<std::string>{"--nofork", "--nosyslog", "--print-address=1",
                               "--config-file=" + (dir / "bus.conf").string()});
  // The daemon prints its address, guid included, once it listens, so this text means that clients
  // can connect.
  if (!daemon_->wait_for_output("guid=", kStartLimit)) {
    throw std::runtime_error("dbus-daemon did not start: " + daemon_->output());
  }
  address_ = "unix:path=" + socket.string();
}

PrivateSessionBus::~PrivateSessionBus() {
  daemon_->send_signal(SIGTERM);
  (void)daemon_->wait_exit(5s);
}

bool PrivateSessionBus::has_owner(const std::string& name) const {
  auto env = base_env();
  env["DBUS_SESSION_BUS_ADDRESS"] = address_;
  // A dbus-send that fails or hangs reads as no owner, so the keyring's start loop simply asks
  // again.
  auto answer =
      run_tool("dbus-send", env,
               {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name});
  return answer && answer->find("boolean true") != std::string::npos;
}

PrivateKeyring::PrivateKeyring(const PrivateSessionBus& bus, const fs::path& dir)
    : bus_address_(bus.address()), home_(dir / "home"), runtime_(dir / "run") {
  fs::create_directories(home_);
  fs::create_directories(runtime_);
  ::chmod(runtime_.c_str(), 0700);
  // With --unlock the daemon reads the password from standard input and creates the login keyring
  // with it if the home has none, so nobody is prompted. Calling env() here relies on the three
  // members set in the initializer list.
  daemon_ = std::make_unique<ChildProcess>(
      program("gnome-keyring-daemon"), env(),
      std::vector<std::string>{"--foreground", "--unlock", "--components=secrets"},
      random_password());
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (!bus.has_owner("org.freedesktop.secrets")) {
    if (std::chrono::steady_clock::now() >= deadline) {
      (void)daemon_->wait_for_output("\x01", 100ms);
      throw std::runtime_error("gnome-keyring-daemon did not take the Secret Service's name: " +
                               daemon_->output());
    }
    // Reading its output is the wait, so a full pipe never stops it.
    (void)daemon_->wait_for_output("\x01", 50ms);
  }
}

PrivateKeyring::~PrivateKeyring() {
  // A stopped process does not act on SIGTERM until it is continued, so without the thaw the wait
  // below would run its full five seconds.
  if (frozen_) thaw();
  daemon_->send_signal(SIGTERM);
  (void)daemon_->wait_exit(5s);
}

std::map<std::string, std::string> PrivateKeyring::env() const {
  auto env = base_env();
  env["HOME"] = home_.string();
  env["XDG_RUNTIME_DIR"] = runtime_.string();
  env["DBUS_SESSION_BUS_ADDRESS"] = bus_address_;
  return env;
}

void PrivateKeyring::freeze() {
  // SIGSTOP cannot be caught, and the daemon's connection stays open: it keeps its bus name while
  // calls to it go unanswered.
  daemon_->send_signal(SIGSTOP);
  frozen_ = true;
}

void PrivateKeyring::thaw() {
  daemon_->send_signal(SIGCONT);
  frozen_ = false;
}

// Finds an entry by the same two attributes that store() writes; secret-tool fails when there is
// no match, which gives nothing.
std::optional<std::string> PrivateKeyring::lookup(const std::string& service,
                                                  const std::string& account) const {
  return run_tool("secret-tool", env(), {"lookup", "service", service, "account", account});
}

bool PrivateKeyring::store(const std::string& service, const std::string& account,
                           const std::string& secret) const {
  // The secret travels through standard input, not the argument list, where other processes could
  // read it. Success is judged by has_value(), as a successful store may print nothing.
  return run_tool("secret-tool", env(),
                  {"store", "--label=" + service, "service", service, "account", account}, secret)
      .has_value();
}

// No connection is ever accepted: the kernel completes it in the listen queue, so a client
// connects and then waits for a reply.
SilentBus::SilentBus(const fs::path& socket) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating null must fit too: with Linux's 108-byte sun_path, a path of 107 bytes passes
  // and one of 108 is refused.
  if (socket.native().size() >= sizeof addr.sun_path) throw std::runtime_error("path too long");
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd_, 16) != 0) {
    // The destructor does not run when the constructor throws, so the descriptor is closed here.
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("cannot listen on " + socket.string());
  }
  address_ = "unix:path=" + socket.string();
}

SilentBus::~SilentBus() { ::close(fd_); }

bool any_file_holds(const fs::path& dir, const std::string& bytes) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    // The file is read whole, as raw bytes, so a match cannot be split between two reads.
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (content.find(bytes) != std::string::npos) return true;
  }
  return false;
}

}  // namespace tq::test
