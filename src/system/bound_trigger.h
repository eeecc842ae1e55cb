#pragma once
// The triggers a desktop's own key bindings fire, on a desktop that lets no program read the
// person's keys: each binding runs talvo-quorl-trigger, which hands one press or release to the
// running instance. They act as the trigger keys do in the tap: with hold-to-talk a press starts
// and the release ends, otherwise the release alone acts, as the tap acts once the chord is let
// go. A matcher over plain values; the receiver feeds it from the channel and sends what it
// decides.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/app_command.h"
#include "os/url_scheme.h"
#include "system/trigger.h"

namespace tq::platform {

AppCommand bound_trigger_command(os::BoundTrigger trigger);

class BoundTriggerMatcher {
 public:
  // The commands to send for `event`, in order. An event older than the newest one already
  // seen of its trigger came late (two processes raced to the instance) and changes nothing.
  std::vector<AppCommand> on_event(const os::BoundTriggerEvent& event, bool hold_to_talk);

  std::optional<os::BoundTrigger> held() const { return active_; }

 private:
  // With hold-to-talk: the trigger whose press was the last to act and whose release has not
  // come. One at a time, as the held keys match one trigger at a time.
  std::optional<os::BoundTrigger> active_;
  std::array<std::optional<std::uint64_t>, 3> newest_{};
};

class TapHandle;

// Takes the events on the channel's thread and sends the commands as the tap does.
class BoundTriggerReceiver {
 public:
  // `hold_to_talk` reads the setting as it is now (the tap's configuration, in the program).
  BoundTriggerReceiver(std::function<bool()> hold_to_talk, CommandSender commands);
  // False once the command channel is closed: the instance is ending and takes no trigger.
  bool take(const os::BoundTriggerEvent& event);

 private:
  std::function<bool()> hold_to_talk_;
  CommandSender commands_;
  std::mutex mutex_;
  BoundTriggerMatcher matcher_;
};

// Hands the desktop's trigger events to a receiver for the rest of the run.
void receive_bound_triggers(std::shared_ptr<TapHandle> tap, CommandSender commands);

// A check that a binding reaches the program, as recording a shortcut is where the keys can be
// read: the next event of any trigger goes to `received` (on the channel's thread) and starts
// nothing, nor does the release that follows a press it took. One check at a time: a later one
// replaces an earlier, which then never hears. Where no receiver runs, nothing is received.
// Returns the check's token, never 0.
std::uint64_t check_next_bound_trigger(std::function<void(const os::BoundTriggerEvent&)> received);
// Ends the check of `token` while it has not heard and no later check replaced it; a release
// still owed to a press it took is still taken.
void cancel_bound_trigger_check(std::uint64_t token);
// Whether the receiver keeps `event` for a check (called by the receiver before it matches).
bool take_for_bound_trigger_check(const os::BoundTriggerEvent& event);

}  // namespace tq::platform
