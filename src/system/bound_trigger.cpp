/*
 * Turns the presses and releases that desktop key bindings report into application commands. An
 * event is first offered to a one-shot check, which may swallow it. What remains goes to the
 * matcher, whose commands are sent in order. The check is process-wide state behind its own mutex,
 * while the matcher's state belongs to one receiver and is guarded by that receiver's mutex.
 */
#include "system/bound_trigger.h"

#include <functional>
#include <mutex>
#include <optional>

#include "os/desktop.h"
#include "system/key_tap.h"

namespace tq::platform {
namespace {

struct Check {
  std::mutex mutex;
  std::function<void(const os::BoundTriggerEvent&)> received;
  std::uint64_t token = 0;
  // The trigger whose press the check took: its release is the check's too.
  std::optional<os::BoundTrigger> owed_release;
};

// Allocated once and never destroyed, so an event or cancel that arrives during static destruction
// still finds a live mutex.
Check& check() {
  static auto* c = new Check();
  return *c;
}

}  // namespace

std::uint64_t check_next_bound_trigger(std::function<void(const os::BoundTriggerEvent&)> received) {
  std::lock_guard lock(check().mutex);
  // owed_release is left as it is, so the release of a press taken by the replaced check is still
  // swallowed.
  check().received = std::move(received);
  return ++check().token;
}

void cancel_bound_trigger_check(std::uint64_t token) {
  std::lock_guard lock(check().mutex);
  // A token from a check that was since replaced no longer matches, so a late cancel cannot
  // silence the newer check.
  if (check().token == token) check().received = nullptr;
}

bool take_for_bound_trigger_check(const os::BoundTriggerEvent& event) {
  std::function<void(const os::BoundTriggerEvent&)> received;
  {
    std::lock_guard lock(check().mutex);
    Check& c = check();
    // Settled before the callback is looked at, so a release owed from an earlier check is not
    // reported to a new one as its first event.
    if (!event.press && c.owed_release == event.trigger) {
      c.owed_release.reset();
      return true;
    }
    if (!c.received) return false;
    // Moved out so that it runs once and outside the lock, which lets the callback start or cancel
    // a check without deadlocking. A cancel that comes after this point does not stop the call.
    received = std::move(c.received);
    c.received = nullptr;
    if (event.press) c.owed_release = event.trigger;
  }
  received(event);
  return true;
}

AppCommand bound_trigger_command(os::BoundTrigger trigger) {
  switch (trigger) {
    case os::BoundTrigger::Correction:
      return AppCommand::Correct;
    case os::BoundTrigger::Translation:
      return AppCommand::Translate;
    case os::BoundTrigger::Dictation:
      break;
  }
  return AppCommand::ToggleDictation;
}

std::vector<AppCommand> BoundTriggerMatcher::on_event(const os::BoundTriggerEvent& event,
                                                      bool hold_to_talk) {
  std::optional<std::uint64_t>& newest = newest_[static_cast<std::size_t>(event.trigger)];
  // Times are compared per trigger, and an equal time counts as late: after a release stamped 200,
  // a press stamped 150 or 200 is dropped.
  if (newest && event.monotonic_ns <= *newest) return {};
  newest = event.monotonic_ns;
  const AppCommand command = bound_trigger_command(event.trigger);
  if (!hold_to_talk) {
    // A hold left from before the switch to toggle must not end a later take.
    active_.reset();
    if (event.press) return {};
    return {command};
  }
  std::vector<AppCommand> out;
  if (event.press) {
    if (active_ == event.trigger) {
      // Its release never came (a compositor fires no release binding once another key was
      // pressed during the hold): this press ends the hold, and starts nothing.
      active_.reset();
      return {command};
    }
    // With Correction held, a Dictation press yields Correct, then ToggleDictation. Correction's
    // later release no longer matches active_ and yields nothing.
    if (active_) out.push_back(bound_trigger_command(*active_));
    active_ = event.trigger;
    out.push_back(command);
    return out;
  }
  if (active_ != event.trigger) return {};
  active_.reset();
  return {command};
}

BoundTriggerReceiver::BoundTriggerReceiver(std::function<bool()> hold_to_talk,
                                           CommandSender commands)
    : hold_to_talk_(std::move(hold_to_talk)), commands_(std::move(commands)) {}

bool BoundTriggerReceiver::take(const os::BoundTriggerEvent& event) {
  if (take_for_bound_trigger_check(event)) return true;
  const bool hold_to_talk = hold_to_talk_();
  // Held through matching and sending, so the commands of two concurrent events cannot interleave.
  std::lock_guard lock(mutex_);
  for (const AppCommand& command : matcher_.on_event(event, hold_to_talk)) {
    if (!commands_.send(command)) return false;
  }
  return true;
}

void receive_bound_triggers(std::shared_ptr<TapHandle> tap, CommandSender commands) {
  // Shared because a std::function must be copyable and the receiver holds a mutex; copies of the
  // handler use the same matcher.
  auto receiver = std::make_shared<BoundTriggerReceiver>(
      [tap = std::move(tap)] { return tap->trigger_config().hold_to_talk; }, std::move(commands));
  os::desktop().url_scheme.set_bound_trigger_handler(
      [receiver](const os::BoundTriggerEvent& event) { return receiver->take(event); });
}

}  // namespace tq::platform
