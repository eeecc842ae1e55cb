#include "system/platform.h"

#include <fcntl.h>
#include <sys/file.h>

#include <atomic>
#include <csignal>
#include <string>

#include "base/log.h"
#include "os/event_tap.h"
#include "os/permissions.h"

namespace tq::platform {
namespace {
constexpr const char* kTarget = "talvo_quorl_client::platform";
std::atomic<os::EventTapPort*> g_tap_port{nullptr};

// Only async-signal-safe work: one atomic exchange (so only the first signal touches the port),
// atomic stores inside the port, then the default action and the signal again.
void tap_signal_handler(int sig) {
  if (os::EventTapPort* port = g_tap_port.exchange(nullptr)) {
    os::event_tap_disable(port);
    os::event_tap_invalidate(port);
  }
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}
}  // namespace

std::optional<std::vector<base::UniqueFd>> acquire_single_instance_lock_in(
    const std::filesystem::path& dir) {
  std::vector<base::UniqueFd> fds;
  for (const char* name : {"talvo-quorl.lock", "talvo-client.lock"}) {
    std::filesystem::path path = dir / name;
    auto fd = base::open_no_follow(path, O_RDWR | O_CREAT, 0666);
    if (!fd) {
      TQ_WARN(kTarget, "cannot open lock file", {{"path", path.string()}, {"error", fd.error()}});
      return std::nullopt;
    }
    if (::flock(fd.value().get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    fds.push_back(std::move(fd.value()));
  }
  return fds;
}

std::optional<std::vector<base::UniqueFd>> acquire_single_instance_lock() {
  return acquire_single_instance_lock_in(base::temp_dir());
}

void publish_tap_port(os::EventTapPort* port) { g_tap_port.store(port); }

os::EventTapPort* take_tap_port() { return g_tap_port.exchange(nullptr); }

void install_tap_signal_teardown() {
  struct sigaction sa{};
  sa.sa_handler = tap_signal_handler;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

bool input_monitoring_granted() { return os::preflight_listen_event_access(); }

}  // namespace tq::platform
