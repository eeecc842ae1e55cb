#pragma once
// The program's URL scheme, through which the browser hands the sign-in link back. On a Mac the
// bundle's information file declares it and the system delivers each link to the running
// program as an open-URL event (os/app.h). A freedesktop desktop starts the desktop entry that
// handles the scheme with the link, so the program registers one for this user, and a second
// instance started that way hands the link to the running one. The same channel carries the
// triggers a desktop's own key bindings fire, on a desktop that lets no program read the
// person's keys: each binding starts a small program of ours that hands the event over.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tq::os {

enum class BoundTrigger : std::uint8_t { Dictation, Correction, Translation };

// One press or release of a trigger, as the desktop's binding reported it. `monotonic_ns` is
// the machine's monotonic clock when the binding ran: the programs that carry two events may
// reach the instance in either order.
struct BoundTriggerEvent {
  BoundTrigger trigger = BoundTrigger::Dictation;
  bool press = true;
  std::uint64_t monotonic_ns = 0;
  bool operator==(const BoundTriggerEvent&) const = default;
};

// Called on the channel's own thread; true when the event was taken.
using BoundTriggerHandler = std::function<bool(const BoundTriggerEvent&)>;
// A later start asks the running instance to show itself, as opening a running application
// activates it; called on the channel's own thread, true when the request was taken.
using ReopenHandler = std::function<bool()>;

// The program's URL scheme: its registration, the scheme-or-loopback choice of the sign-in, and
// the hand-over of a later instance's links.
struct UrlSchemePart {
  // Makes the program the scheme's handler for this user where the desktop lets a program do that
  // itself (never taking it over from another program), and starts receiving the links a later
  // instance hands over, as open-URL events. Nothing on a Mac, where packaging declares it. Never
  // blocks; once per run, on the main thread.
  void (*register_scheme)(std::string_view scheme);
  // Whether a link of `scheme` that the browser opens comes back to this program: on a Mac the
  // bundle's information file holds the scheme between string tags.
  bool (*routes_here)(std::string_view scheme);
  // A later instance: hands `urls` to the running one; false when no running instance took them.
  bool (*hand_to_running_instance)(const std::vector<std::string>& urls);
  // Where the trigger events handed over go from now on; an empty handler refuses them. Events
  // that come while none is set are refused, never held: a press held back and run later
  // would start a recording nobody is holding a key for.
  void (*set_bound_trigger_handler)(BoundTriggerHandler handler);
  // A later start without links: asks the running instance to show itself; false when none
  // took the request.
  bool (*reopen_running_instance)();
  // Where those requests go from now on; an empty handler refuses them.
  void (*set_reopen_handler)(ReopenHandler handler);
};

}  // namespace tq::os
