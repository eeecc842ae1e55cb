#include "os/linux/xdg_open.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include "base/files.h"

extern char** environ;

namespace tq::os::xdg {

std::optional<std::string> failure_of(int wait_status) {
  if (WIFSIGNALED(wait_status))
    return "xdg-open was ended by signal " + std::to_string(WTERMSIG(wait_status));
  if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) == 0) return std::nullopt;
  const int code = WEXITSTATUS(wait_status);
  // The exit statuses xdg-open documents.
  const char* what = code == 3   ? "found no way to open it"
                     : code == 4 ? "could not open it"
                     : code == 2 ? "was given a page that does not exist"
                                 : "failed";
  return "xdg-open " + std::string(what) + " (exit status " + std::to_string(code) + ")";
}

base::Result<void, std::string> open(const std::string& url,
                                     std::function<void(std::string reason)> failed) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The browser may be a terminal one; it must not read the program's input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return base::err(base::errno_text(rc));
  // Nobody waits for the browser: this thread only hears how the opener ended (and keeps its
  // exit from leaving a zombie behind).
  try {
    std::thread([pid, failed = std::move(failed)] {
      int status = 0;
      pid_t reaped;
      do {
        reaped = waitpid(pid, &status, 0);
      } while (reaped < 0 && errno == EINTR);
      if (reaped != pid) return;
      if (auto reason = failure_of(status); reason && failed) failed(*reason);
    }).detach();
  } catch (const std::system_error&) {
  }
  return {};
}

}  // namespace tq::os::xdg
