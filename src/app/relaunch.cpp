#include "app/relaunch.h"

#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "base/files.h"
#include "base/log.h"
#include "os/workspace.h"
#include "system/platform.h"

extern char** environ;

namespace tq::relaunch {
namespace {

constexpr std::string_view kTarget = "talvo_quorl";

bool is_marker(std::string_view entry) {
  return entry.size() > kMarker.size() && entry.substr(0, kMarker.size()) == kMarker &&
         entry[kMarker.size()] == '=';
}

}  // namespace

std::vector<std::string> restart_environment(char** environment, long pid) {
  std::vector<std::string> out;
  for (char** e = environment; e && *e; ++e) {
    if (!is_marker(*e)) out.emplace_back(*e);
  }
  out.push_back(std::string(kMarker) + "=" + std::to_string(pid));
  return out;
}

base::Result<long, std::string> start_again(const std::filesystem::path& executable) {
  std::vector<std::string> env = restart_environment(environ, static_cast<long>(::getpid()));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = executable.string();
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data());
  if (rc != 0) return base::err(base::errno_text(rc));
  return static_cast<long>(pid);
}

void restart_program(const std::function<void()>& quit) {
  auto exe = os::executable_path();
  if (!exe) {
    TQ_ERROR(kTarget, "restart failed: " + exe.error());
    return;
  }
  auto started = start_again(exe.value());
  if (!started) {
    TQ_ERROR(kTarget, "restart failed: " + started.error(), {{"path", exe.value().string()}});
    return;
  }
  TQ_INFO(kTarget, "restarting", {{"pid", std::to_string(started.value())}});
  if (quit) quit();
}

std::optional<std::vector<base::UniqueFd>> acquire_instance_lock(const std::filesystem::path& dir,
                                                                 std::chrono::milliseconds limit) {
  const std::string name(kMarker);
  const bool restarted = std::getenv(name.c_str()) != nullptr;
  if (restarted) ::unsetenv(name.c_str());
  auto locks = platform::acquire_single_instance_lock_in(dir);
  if (locks || !restarted) return locks;
  TQ_DEBUG(kTarget, "instance lock: the previous instance still holds it; waiting",
           {{"limit_ms", std::to_string(limit.count())}});
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kLockRetry);
    locks = platform::acquire_single_instance_lock_in(dir);
    if (locks) return locks;
  }
  return std::nullopt;
}

}  // namespace tq::relaunch
