#include "os/linux/host_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/env.h"
#include "base/files.h"

extern char** environ;

namespace tq::os::linux_desktop {
namespace {

// The child's pid until it has been reaped, so a later kill never hits a reused pid.
struct Reaped {
  std::mutex mutex;
  pid_t pid = -1;
  bool exited = false;
};

class HostChild final : public ChildProcess {
 public:
  explicit HostChild(std::shared_ptr<Reaped> state) : state_(std::move(state)) {}
  void kill() override {
    std::lock_guard lock(state_->mutex);
    if (!state_->exited) ::kill(state_->pid, SIGTERM);
  }

 private:
  std::shared_ptr<Reaped> state_;
};

std::optional<std::string> find_on_path(const char* name) {
  auto path = base::env_raw("PATH");
  if (!path) return std::nullopt;
  std::size_t start = 0;
  while (start <= path->size()) {
    std::size_t end = path->find(':', start);
    if (end == std::string::npos) end = path->size();
    std::string dir = path->substr(start, end - start);
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

base::Result<std::unique_ptr<ChildProcess>, std::string> spawn_host(const Argv& argv) {
  if (argv.empty()) return base::err(std::string("no program given"));
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The tools' chatter stays out of the program's own output.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return base::err(base::errno_text(rc));

  auto state = std::make_shared<Reaped>();
  state->pid = pid;
  std::thread([state] {
    int status = 0;
    while (::waitpid(state->pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(state->mutex);
    state->exited = true;
  }).detach();
  return std::unique_ptr<ChildProcess>(std::make_unique<HostChild>(std::move(state)));
}

std::optional<std::string> sound_player() {
  for (const char* name : {"pw-play", "paplay", "aplay"}) {
    if (auto found = find_on_path(name)) return found;
  }
  return std::nullopt;
}

std::optional<std::string> url_opener() { return find_on_path("xdg-open"); }

}  // namespace tq::os::linux_desktop
