#pragma once
// Real child processes on the Linux host, started with posix_spawn from an argument list and
// reaped by a thread of their own, plus the Linux counterparts of the macOS tools.

#include <optional>
#include <string>

#include "os/child_process.h"

namespace tq::os::linux_desktop {

base::Result<std::unique_ptr<ChildProcess>, std::string> spawn_host(const Argv& argv);

// The first installed sound player that plays a WAV file given as its one argument.
std::optional<std::string> sound_player();
// xdg-open when it is installed.
std::optional<std::string> url_opener();

}  // namespace tq::os::linux_desktop
