#pragma once
// The permissions the settings and the onboarding show, and the poll that notices a change: the
// person grants them in the system's settings, outside the program, so the views look again
// every 600 ms and redraw when something differs.

#include <functional>
#include <memory>
#include <optional>

#include "base/executor.h"
#include "system/key_tap.h"
#include "system/platform.h"

namespace tq::settings {

struct PermissionSnapshot {
  bool accessibility = false;
  bool input_monitoring = false;
  // Installed when no key tap runs: nothing stands in the way of one.
  platform::TapStatus tap = platform::TapStatus::Installed;
  platform::MicrophoneStatus microphone = platform::MicrophoneStatus::NotDetermined;
  // Other applications can be read besides (toolkit accessibility, where a desktop has it).
  bool applications_readable = true;
  friend bool operator==(const PermissionSnapshot&, const PermissionSnapshot&) = default;
};

// `tap` may be null (no key tap runs).
PermissionSnapshot read_permissions(const platform::TapHandle* tap);

// Reads the permissions every 600 ms on `executor` and calls `changed` when they differ from the
// round before. Main thread; dropping it ends the poll.
class PermissionPoll {
 public:
  PermissionPoll(base::Executor& executor, std::shared_ptr<platform::TapHandle> tap,
                 std::function<void()> changed);
  ~PermissionPoll();
  PermissionPoll(const PermissionPoll&) = delete;
  PermissionPoll& operator=(const PermissionPoll&) = delete;

  // Reads the permissions the later rounds compare with and schedules the first round.
  void start();
  // One round now; the next comes 600 ms later.
  void poll();
  const PermissionSnapshot& last() const { return last_; }

 private:
  void schedule();

  base::Executor& executor_;
  std::shared_ptr<platform::TapHandle> tap_;
  std::function<void()> changed_;
  PermissionSnapshot last_;
  std::optional<base::TimerId> timer_;
  // Expires with the poll, so that a round already posted finds nothing to run.
  std::shared_ptr<PermissionPoll*> self_ = std::make_shared<PermissionPoll*>(this);
};

}  // namespace tq::settings
