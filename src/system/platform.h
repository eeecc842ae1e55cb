#pragma once
// Process services of the system integration: the single-instance lock, the signal teardown of
// the event tap, and the permission preflights start-up reads.

#include <filesystem>
#include <optional>
#include <vector>

#include "base/files.h"

namespace tq::os {
class EventTapPort;
}

namespace tq::platform {

// Locks "talvo-quorl.lock", then "talvo-client.lock" (the older versions' name), in the per-user
// temporary directory. Nothing when another instance holds either lock or a file cannot be
// opened; the descriptors opened so far are then closed. Keep the result to keep the locks.
std::optional<std::vector<base::UniqueFd>> acquire_single_instance_lock();
std::optional<std::vector<base::UniqueFd>> acquire_single_instance_lock_in(
    const std::filesystem::path& dir);

// The port of the installed event tap, read by the signal teardown. Set by the key-tap thread at
// installation, cleared when its run loop ends.
void publish_tap_port(os::EventTapPort* port);
os::EventTapPort* take_tap_port();

// SIGINT, SIGTERM and SIGHUP disable and invalidate the installed tap (at most once), then end
// the process by the same signal.
void install_tap_signal_teardown();

bool input_monitoring_granted();

}  // namespace tq::platform
