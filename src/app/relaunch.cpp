/*
 * Replaces the running process with a fresh one and bridges the time when both exist. The old
 * process starts the executable with a marker in its environment, then quits; the new one finds
 * the marker when it takes the instance lock and retries while the old one shuts down. Only the
 * marker's presence counts here, not the process id in it.
 */
#include "app/relaunch.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "base/files.h"
#include "base/log.h"
#include "os/desktop.h"
#include "os/linux/host_process.h"
#include "os/workspace.h"
#include "system/platform.h"

extern char** environ;

namespace tq::relaunch {
namespace {

constexpr std::string_view kTarget = "talvo_quorl";

// The '=' must follow the name directly, so a longer variable name with the same beginning is
// kept.
bool is_marker(std::string_view entry) {
  return entry.size() > kMarker.size() && entry.substr(0, kMarker.size()) == kMarker &&
         entry[kMarker.size()] == '=';
}

}  // namespace

std::vector<std::string> restart_environment(char** environment, long pid) {
  std::vector<std::string> out;
  // Dropping old markers keeps repeated restarts at one: a marker of 100 restarted by process 200
  // leaves only 200. A null environment yields just the marker.
  for (char** e = environment; e && *e; ++e) {
    if (!is_marker(*e)) out.emplace_back(*e);
  }
  out.push_back(std::string(kMarker) + "=" + std::to_string(pid));
  return out;
}

base::Result<long, std::string> start_again(const std::filesystem::path& executable) {
  // The new instance takes the program's own streams, as the one it replaces had them.
  os::linux_desktop::StartOptions options;
  options.input = os::linux_desktop::Stream::Inherited;
  options.output = os::linux_desktop::Stream::Inherited;
  options.environment = restart_environment(environ, static_cast<long>(::getpid()));
  auto started = os::linux_desktop::start_child({executable.string()}, options);
  if (!started) return base::err(started.error());
  return static_cast<long>(started.value());
}

void restart_program(const std::function<void()>& quit) {
  auto exe = os::desktop().workspace.executable_path();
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
  // Reached only once the child exists; an empty function leaves both processes running.
  if (quit) quit();
}

std::optional<std::vector<base::UniqueFd>> acquire_instance_lock(const std::filesystem::path& dir,
                                                                 std::chrono::milliseconds limit) {
  const std::string name(kMarker);
  // Read before the removal below, or a restarted process would give up after one attempt.
  const bool restarted = std::getenv(name.c_str()) != nullptr;
  if (restarted) ::unsetenv(name.c_str());
  auto locks = platform::acquire_single_instance_lock_in(dir);
  if (locks || !restarted) return locks;
  TQ_DEBUG(kTarget, "instance lock: the previous instance still holds it; waiting",
           {{"limit_ms", std::to_string(limit.count())}});
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The check precedes the sleep, so the last attempt can fall past the limit: 120 ms gives
  // retries at about 50, 100 and 150 ms.
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kLockRetry);
    locks = platform::acquire_single_instance_lock_in(dir);
    if (locks) return locks;
  }
  return std::nullopt;
}

}  // namespace tq::relaunch
