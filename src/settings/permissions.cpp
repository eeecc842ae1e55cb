/*
 * Takes snapshots of the system's permissions and reports when two in a row differ. A chain of
 * single timers drives it: each round reads a fresh snapshot, compares it with last_, posts the
 * next round and then calls changed_ on a difference.
 */
#include "settings/permissions.h"

#include <chrono>
#include <utility>

#include "os/desktop.h"
#include "os/permissions.h"
#include "os/privacy.h"
#include "system/insertion.h"

namespace tq::settings {

namespace {
constexpr auto kPollInterval = std::chrono::milliseconds(600);
}  // namespace

PermissionSnapshot read_permissions(const platform::TapHandle* tap) {
  PermissionSnapshot p;
  p.accessibility = insertion::accessibility_trusted();
  p.input_monitoring = platform::input_monitoring_granted();
  if (tap) p.tap = tap->status();
  p.microphone = platform::microphone_status();
  p.applications_readable = os::desktop().permissions.applications_readable();
  return p;
}

PermissionPoll::PermissionPoll(base::Executor& executor, std::shared_ptr<platform::TapHandle> tap,
                               std::function<void()> changed)
    : executor_(executor), tap_(std::move(tap)), changed_(std::move(changed)) {}

PermissionPoll::~PermissionPoll() {
  self_.reset();
  if (timer_) executor_.cancel(*timer_);
}

void PermissionPoll::start() {
  last_ = read_permissions(tap_.get());
  schedule();
}

void PermissionPoll::schedule() {
  std::weak_ptr<PermissionPoll*> weak = self_;
  timer_ = executor_.post_after(kPollInterval, [weak] {
    if (auto self = weak.lock()) (*self)->poll();
  });
}

void PermissionPoll::poll() {
  // poll() can also be called directly while a timer is pending. Without this cancel, schedule()
  // would overwrite timer_ and a second chain of rounds would run beside the first.
  if (timer_) {
    executor_.cancel(*timer_);
    timer_.reset();
  }
  const PermissionSnapshot now = read_permissions(tap_.get());
  const bool differs = now != last_;
  // Stored before changed_ runs, so a view that redraws from last() sees the new values.
  last_ = now;
  schedule();
  if (differs && changed_) changed_();
}

}  // namespace tq::settings
