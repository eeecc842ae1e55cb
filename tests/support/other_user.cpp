#include "support/other_user.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tq::test {
namespace {

constexpr const char* kSetpriv = "/usr/bin/setpriv";

struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
};

std::optional<Account> nobody() {
  const passwd* pw = ::getpwnam("nobody");
  if (!pw) return std::nullopt;
  return Account{pw->pw_uid, pw->pw_gid};
}

std::vector<std::string> as_other(const std::vector<std::string>& command) {
  const Account who = nobody().value_or(Account{65534, 65534});
  std::vector<std::string> args{"--reuid=" + std::to_string(who.uid),
                                "--regid=" + std::to_string(who.gid), "--clear-groups", "--"};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

std::map<std::string, std::string> with_path(std::map<std::string, std::string> env) {
  env.emplace("PATH", "/usr/local/bin:/usr/bin:/bin");
  return env;
}

// The folder every user's X server puts its socket in, world-writable and sticky as a booted
// system's tmpfiles make it. A fresh machine has none until the first X server makes it, and
// mutter (run as root by the GNOME tests) makes it without the world's write: the other user's
// XWayland, started later, then had no socket and its X clients never came up.
void share_x11_socket_folder() {
  constexpr const char* kFolder = "/tmp/.X11-unix";
  ::mkdir(kFolder, 01777);
  struct stat st {};
  if (::stat(kFolder, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 01777)
    ::chmod(kFolder, 01777);
}

}  // namespace

std::optional<std::string> OtherUser::unavailable() {
  if (::geteuid() != 0)
    return "switching to another user needs root, and the tests do not run as root";
  if (::access(kSetpriv, X_OK) != 0) return std::string(kSetpriv) + " is not installed";
  if (!nobody()) return "the machine has no user \"nobody\"";
  if (nobody()->uid == ::geteuid()) return "the tests already run as \"nobody\"";
  Ran probe = run({"true"});
  if (!probe.status || !WIFEXITED(*probe.status) || WEXITSTATUS(*probe.status) != 0) {
    return "setpriv refused to switch to \"nobody\": " + probe.output;
  }
  return std::nullopt;
}

uid_t OtherUser::uid() { return nobody().value_or(Account{65534, 65534}).uid; }
gid_t OtherUser::gid() { return nobody().value_or(Account{65534, 65534}).gid; }

std::unique_ptr<ChildProcess> OtherUser::start(const std::vector<std::string>& command,
                                               const std::map<std::string, std::string>& env) {
  share_x11_socket_folder();
  return std::make_unique<ChildProcess>(kSetpriv, with_path(env), as_other(command));
}

OtherUser::Ran OtherUser::run(const std::vector<std::string>& command,
                              const std::map<std::string, std::string>& env) {
  ChildProcess child(kSetpriv, with_path(env), as_other(command));
  Ran ran;
  ran.status = child.wait_exit(std::chrono::seconds(30));
  ran.output = child.output();
  return ran;
}

SharedFolder::SharedFolder() {
  // In /tmp itself: a private TMPDIR of the tests would keep the other user out of it.
  std::string pattern = "/tmp/tq-shared-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  ::chmod(pattern.c_str(), 01777);
  path_ = pattern;
}

SharedFolder::~SharedFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace tq::test
