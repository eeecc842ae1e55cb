#pragma once
// The program's restart: it starts itself again as a new process carrying a marker in its
// environment (the program takes no command line), then quits. Start-up takes the
// single-instance lock through here: a process with the marker waits a bounded time for the old
// process to let go of it; any other second launch gives up at once.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/result.h"

namespace tq::relaunch {

// The environment variable of a restarted process; its value is the old process's id.
inline constexpr std::string_view kMarker = "TALVO_QUORL_RESTARTED_FROM";
// How long a restarted process waits for the lock, and how often it tries.
inline constexpr std::chrono::milliseconds kLockWait{10'000};
inline constexpr std::chrono::milliseconds kLockRetry{50};

// This process's environment without any marker, plus the marker naming `pid`.
std::vector<std::string> restart_environment(char** environment, long pid);

// Starts `executable` as a new process with restart_environment; its process id.
base::Result<long, std::string> start_again(const std::filesystem::path& executable);

// The "Restart app" button: starts the running executable again and then calls `quit`. When
// the new process cannot be started the failure is logged and the program keeps running.
void restart_program(const std::function<void()>& quit);

// The locks of "talvo-quorl.lock" and "talvo-client.lock" in `dir`. Without the marker in the
// environment: one attempt. With it: attempts until `limit` has passed. The marker is removed
// from the environment first, so that nothing this process starts later inherits it.
std::optional<std::vector<base::UniqueFd>> acquire_instance_lock(
    const std::filesystem::path& dir, std::chrono::milliseconds limit = kLockWait);

}  // namespace tq::relaunch
