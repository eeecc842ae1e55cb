#include "system/bound_trigger.h"

#include "os/desktop.h"
#include "system/key_tap.h"

namespace tq::platform {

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
  const bool hold_to_talk = hold_to_talk_();
  std::lock_guard lock(mutex_);
  for (const AppCommand& command : matcher_.on_event(event, hold_to_talk)) {
    if (!commands_.send(command)) return false;
  }
  return true;
}

void receive_bound_triggers(std::shared_ptr<TapHandle> tap, CommandSender commands) {
  auto receiver = std::make_shared<BoundTriggerReceiver>(
      [tap = std::move(tap)] { return tap->trigger_config().hold_to_talk; }, std::move(commands));
  os::desktop().url_scheme.set_bound_trigger_handler(
      [receiver](const os::BoundTriggerEvent& event) { return receiver->take(event); });
}

}  // namespace tq::platform
