/*
 * Passes key events through a chain of taps, newest first, and records those that no filtering tap
 * swallows. A tap takes part once its source is added to a run loop and that loop runs. Its
 * callback runs on the loop's thread as a queued job while the deliverer waits, or directly when
 * the deliverer is that very thread. Taps, loops, jobs and held keys share one mutex and one
 * condition variable per world, and the mutex is let go around each callback so that callbacks can
 * call back in here.
 */
#include "os/sim/keyboard.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "os/sim/desktop.h"
#include "os/sim/world.h"

namespace tq::os {

// The simulated tap behind a port.
struct SimTap {
  EventTapPort* port = nullptr;
  TapLocation location = TapLocation::Hid;
  TapOptions options = TapOptions::ListenOnly;
  std::uint64_t mask = 0;
  TapCallback callback = nullptr;
  void* user_info = nullptr;
  // Set when the source is added to a loop and cleared when the source or the port is released;
  // without it the tap gets no events.
  RunLoop* loop = nullptr;
  bool released = false;
};

// One callback the run loop's thread owes a waiting deliverer.
struct SimJob {
  SimTap* tap = nullptr;
  KeyEvent event;
  bool swallowed = false;
  bool done = false;
  // The deliverer has given up waiting; a loop that has not started the job yet drops it.
  bool cancelled = false;
};

// One per thread, made by its first run_loop_current. The queue and the flags are guarded by the
// mutex of `state`.
class RunLoop {
 public:
  // The keyboard of the world the loop was made in: it is run and stopped under that world's
  // lock, also once a test has moved on to a fresh world (worlds are never destroyed).
  sim::Keyboard::State* state = nullptr;
  std::thread::id owner;
  std::deque<std::shared_ptr<SimJob>> jobs;
  bool running = false;
  // May be set before the loop runs; its next run then returns at once.
  bool stop_requested = false;
};

class RunLoopSource {
 public:
  EventTapPort* port = nullptr;
};

}  // namespace tq::os

namespace tq::os::sim {
namespace {

using Tap = SimTap;
using Job = SimJob;

// How long the system waits for a tap's callback before it disables the tap as too slow.
constexpr std::chrono::seconds kCallbackLimit{1};

}  // namespace

struct Keyboard::State {
  std::mutex mutex;
  std::condition_variable changed;
  // Goes up with each change, so that wait_until notices one that falls between its test and its
  // wait.
  std::uint64_t generation = 0;
  // Newest first: each tap is inserted ahead of the existing ones. Never freed, like the ports:
  // a callback or a signal handler may still refer to them.
  std::deque<Tap*> taps;
  std::vector<RunLoop*> loops;
  std::vector<TapCreation> creations;
  std::vector<KeyEvent> received;
  std::set<std::uint16_t> held;
  bool caps_lock = false;
  bool fail_hid = false;
  bool fail_session = false;
  // How many source creations are still to be refused.
  int fail_sources = 0;
  bool ignore_stops = false;
  int stops = 0;

  // The caller holds the mutex, which guards the counter too.
  void notify() {
    ++generation;
    changed.notify_all();
  }
  // Finds released taps as well, and gives null for an unknown port.
  Tap* find(EventTapPort* port) {
    for (Tap* t : taps) {
      if (t->port == port) return t;
    }
    return nullptr;
  }
};

namespace {

using KeyboardState = Keyboard::State;

KeyboardState& keyboard_state() { return world().keyboard().state(); }

using common::modifier_flag;

// Caps Lock counts by its toggle, the other modifiers by being held; ordinary keys in `held` add
// nothing.
std::uint64_t held_flags(const KeyboardState& s) {
  std::uint64_t flags = s.caps_lock ? kFlagAlphaShift : 0;
  for (std::uint16_t code : s.held) flags |= modifier_flag(code);
  return flags;
}

bool deliverable(const Tap& tap, EventType type) {
  return !tap.released && tap.port->valid.load() && tap.port->enabled.load() && tap.loop &&
         tap.loop->running && (tap.mask & event_mask_bit(type)) != 0;
}

// Runs without the mutex. Null swallows the event only from a filtering tap; from a listen-only
// one it is ignored. A non-null answer just lets the event pass: what it points to is not read, so
// the next tap gets the event as it was sent.
void run_job(Job& job) {
  const KeyEvent* result = job.tap->callback(job.event.type, job.event, job.tap->user_info);
  job.swallowed = result == nullptr && job.tap->options == TapOptions::Filtering;
}

// Hands the event to the tap's callback on its run loop's thread and waits for the answer. A
// callback that does not answer in time gets its tap disabled, as the system does.
bool swallowed_by(KeyboardState& s, std::unique_lock<std::mutex>& lock, Tap* tap,
                  const KeyEvent& event) {
  auto job = std::make_shared<Job>();
  job->tap = tap;
  job->event = event;
  // The case of a callback that posts a key event itself: a queued job would wait for the very
  // thread that is waiting here.
  if (tap->loop->owner == std::this_thread::get_id()) {
    lock.unlock();
    run_job(*job);
    lock.lock();
    return job->swallowed;
  }
  tap->loop->jobs.push_back(job);
  s.notify();
  if (!s.changed.wait_for(lock, kCallbackLimit, [&] { return job->done; })) {
    // A callback that is already running finishes, but its answer no longer counts and the event
    // passes on. The notice queued below is not waited for, as the loop may still be stuck in that
    // callback.
    job->cancelled = true;
    tap->port->enabled.store(false);
    auto timeout = std::make_shared<Job>();
    timeout->tap = tap;
    timeout->event.type = kEventTapDisabledByTimeout;
    tap->loop->jobs.push_back(timeout);
    s.notify();
    return false;
  }
  return job->swallowed;
}

bool deliver_through_taps(const KeyEvent& event) {
  KeyboardState& s = keyboard_state();
  std::unique_lock lock(s.mutex);
  // A copy, because a callback may create a tap and so change the list while the mutex is let go.
  // The pointers stay valid as taps are never freed, and each tap is tested on its turn, so one
  // released by an earlier callback is skipped.
  std::vector<Tap*> order(s.taps.begin(), s.taps.end());
  for (Tap* tap : order) {
    if (!deliverable(*tap, event.type)) continue;
    if (swallowed_by(s, lock, tap, event)) {
      s.notify();
      // Neither the older taps nor `received` get to see the event.
      return false;
    }
  }
  s.received.push_back(event);
  s.notify();
  return true;
}

// Disables every enabled, running tap and tells each callback why, waiting for each.
void disable_taps(EventType why) {
  KeyboardState& s = keyboard_state();
  std::unique_lock lock(s.mutex);
  std::vector<Tap*> order(s.taps.begin(), s.taps.end());
  for (Tap* tap : order) {
    if (!deliverable(*tap, kEventKeyDown)) continue;
    // Disabled before the callback hears of it, so that a callback which enables its tap again has
    // the last word.
    tap->port->enabled.store(false);
    auto job = std::make_shared<Job>();
    job->tap = tap;
    job->event.type = why;
    if (tap->loop->owner == std::this_thread::get_id()) {
      lock.unlock();
      run_job(*job);
      lock.lock();
      continue;
    }
    tap->loop->jobs.push_back(job);
    s.notify();
    // A callback slower than the limit holds up the others no longer; its notice stays queued.
    s.changed.wait_for(lock, kCallbackLimit, [&] { return job->done; });
  }
  s.notify();
}

}  // namespace

bool Keyboard::press(std::uint16_t code) {
  KeyEvent event;
  event.keycode = code;
  {
    // This block ends before deliver, which takes the same mutex.
    KeyboardState& s = keyboard_state();
    std::lock_guard lock(s.mutex);
    if (code == 57) {
      s.caps_lock = !s.caps_lock;
      event.type = kEventFlagsChanged;
    } else if (modifier_flag(code) != 0) {
      s.held.insert(code);
      event.type = kEventFlagsChanged;
    } else {
      s.held.insert(code);
      event.type = kEventKeyDown;
    }
    // Taken after the key went in, so a modifier's own press carries its flag. Pressing 56 and
    // then 0 gives a flags-changed event and a key-down, both with the flag of 56.
    event.flags = held_flags(s);
  }
  return deliver(event);
}

bool Keyboard::release(std::uint16_t code) {
  KeyEvent event;
  event.keycode = code;
  {
    KeyboardState& s = keyboard_state();
    std::lock_guard lock(s.mutex);
    // Caps Lock reports its toggle when pressed; letting go of it sends nothing.
    if (code == 57) return true;
    s.held.erase(code);
    event.type = modifier_flag(code) != 0 ? kEventFlagsChanged : kEventKeyUp;
    // Taken after the key came out, so a modifier's release no longer carries its flag unless
    // another held key gives the same one.
    event.flags = held_flags(s);
  }
  return deliver(event);
}

// Leaves the held keys and Caps Lock as they are, whatever the event says.
bool Keyboard::deliver(const KeyEvent& event) { return deliver_through_taps(event); }

std::uint64_t Keyboard::modifier_flags() const {
  KeyboardState& s = keyboard_state();
  std::lock_guard lock(s.mutex);
  return held_flags(s);
}

void Keyboard::time_out_taps() { disable_taps(kEventTapDisabledByTimeout); }

void Keyboard::disable_taps_for_secure_input() { disable_taps(kEventTapDisabledByUserInput); }

std::vector<KeyEvent> Keyboard::received() const {
  KeyboardState& s = keyboard_state();
  std::lock_guard lock(s.mutex);
  return s.received;
}

void Keyboard::clear_received() {
  KeyboardState& s = keyboard_state();
  std::lock_guard lock(s.mutex);
  s.received.clear();
}

void Keyboard::fail_tap_creation(bool hid, bool session) {
  KeyboardState& s = keyboard_state();
  std::lock_guard lock(s.mutex);
  s.fail_hid = hid;
  s.fail_session = session;
}

void Keyboard::fail_run_loop_sources(int count) {
  KeyboardState& s = keyboard_state();
  std::lock_guard lock(s.mutex);
  s.fail_sources = count;
}

void Keyboard::ignore_run_loop_stops(bool ignore) {
  KeyboardState& s = keyboard_state();
  std::lock_guard lock(s.mutex);
  s.ignore_stops = ignore;
  // Wakes a loop that was told to stop while stops were ignored; once they count again it ends
  // without a second request.
  s.notify();
}

std::vector<TapCreation> Keyboard::creations() const {
  KeyboardState& s = keyboard_state();
  std::lock_guard lock(s.mutex);
  return s.creations;
}

std::vector<LiveTap> Keyboard::live_taps() const {
  KeyboardState& s = keyboard_state();
  std::lock_guard lock(s.mutex);
  std::vector<LiveTap> out;
  for (Tap* t : s.taps) {
    // A disabled tap stays in the list, with `enabled` false.
    if (t->released || !t->port->valid.load() || !t->loop || !t->loop->running) continue;
    out.push_back({t->location, t->options, t->port->enabled.load()});
  }
  return out;
}

int Keyboard::run_loop_stops() const {
  KeyboardState& s = keyboard_state();
  std::lock_guard lock(s.mutex);
  return s.stops;
}

bool Keyboard::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  KeyboardState& s = keyboard_state();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(s.mutex);
  for (;;) {
    // Read before the test: if the count is 7 here and a change during the test makes it 8, the
    // wait below returns at once and the condition is tested again.
    const std::uint64_t seen = s.generation;
    // The condition may call this class's own methods, which take the mutex.
    lock.unlock();
    if (condition()) return true;
    lock.lock();
    if (!s.changed.wait_until(lock, deadline, [&] { return s.generation != seen; })) {
      lock.unlock();
      // One last test at the deadline decides the result.
      return condition();
    }
  }
}

void Keyboard::stop_run_loops() {
  KeyboardState& s = *state_;
  std::lock_guard lock(s.mutex);
  s.ignore_stops = false;
  for (RunLoop* loop : s.loops) {
    // A loop that is not running is left alone, as the request would make its next run return at
    // once.
    if (loop->running) loop->stop_requested = true;
  }
  s.notify();
}

Keyboard::Keyboard() : state_(std::make_unique<KeyboardState>()) {}
Keyboard::~Keyboard() = default;

Keyboard& keyboard() { return world().keyboard(); }

}  // namespace tq::os::sim

namespace tq::os {

using sim::keyboard_state;

EventTapPort* sim::event_tap_create(TapLocation location, TapOptions options,
                                    std::uint64_t events_of_interest, TapCallback callback,
                                    void* user_info) {
  // A listen-only tap needs Input Monitoring; one that may swallow keys needs Accessibility too.
  const bool permitted =
      sim::world().input_monitoring_granted() &&
      (options == TapOptions::ListenOnly || sim::world().accessibility_trusted());
  auto& s = keyboard_state();
  std::lock_guard lock(s.mutex);
  const bool refused = location == TapLocation::Hid ? s.fail_hid : s.fail_session;
  const bool created = permitted && !refused;
  // Refused attempts are recorded too, with `created` false.
  s.creations.push_back({location, options, events_of_interest, created});
  s.notify();
  if (!created) return nullptr;
  auto* tap = new SimTap();
  tap->port = sim::world().new_tap_port();
  tap->location = location;
  tap->options = options;
  tap->mask = events_of_interest;
  tap->callback = callback;
  tap->user_info = user_info;
  s.taps.push_front(tap);
  return tap->port;
}

void sim::event_tap_enable(EventTapPort* port, bool enable) {
  if (!port) return;
  auto& s = keyboard_state();
  std::lock_guard lock(s.mutex);
  port->enabled.store(enable);
  s.notify();
}

void sim::event_tap_release(EventTapPort* port) {
  auto& s = keyboard_state();
  std::lock_guard lock(s.mutex);
  if (SimTap* tap = s.find(port)) {
    // Marked, not freed: a loop may still have a job for this tap and checks the mark before
    // calling back.
    tap->released = true;
    tap->loop = nullptr;
  }
  s.notify();
}

RunLoopSource* sim::event_tap_create_run_loop_source(EventTapPort* port) {
  auto& s = keyboard_state();
  std::lock_guard lock(s.mutex);
  if (s.fail_sources > 0) {
    --s.fail_sources;
    return nullptr;
  }
  auto* source = new RunLoopSource();
  source->port = port;
  return source;
}

void sim::run_loop_source_release(RunLoopSource* source) {
  if (!source) return;
  auto& s = keyboard_state();
  std::lock_guard lock(s.mutex);
  // The tap leaves its loop with its source, and gets no events until another source for its port
  // is added.
  if (SimTap* tap = s.find(source->port)) tap->loop = nullptr;
  s.notify();
  // Nothing keeps a source but its creator, who gives it up here: the taps hold the port.
  delete source;
}

RunLoop* sim::run_loop_current() {
  // Stays with the thread, and with the world that was current at this first call.
  thread_local RunLoop* current = nullptr;
  if (!current) {
    auto& s = keyboard_state();
    std::lock_guard lock(s.mutex);
    current = new RunLoop();
    current->state = &s;
    current->owner = std::this_thread::get_id();
    s.loops.push_back(current);
  }
  return current;
}

void sim::run_loop_add_source(RunLoop* loop, RunLoopSource* source) {
  if (!loop || !source) return;
  auto& s = keyboard_state();
  std::lock_guard lock(s.mutex);
  if (SimTap* tap = s.find(source->port)) tap->loop = loop;
  s.notify();
}

void sim::run_loop_run() {
  RunLoop* loop = run_loop_current();
  auto& s = *loop->state;
  std::unique_lock lock(s.mutex);
  // A stop that came before the run is used up here; otherwise a stop sent just before the thread
  // got this far would be lost.
  if (loop->stop_requested) {
    loop->stop_requested = false;
    return;
  }
  loop->running = true;
  s.notify();
  for (;;) {
    // Tested ahead of the queue, so a stop leaves the remaining jobs uncalled.
    if (loop->stop_requested && !s.ignore_stops) break;
    if (!loop->jobs.empty()) {
      std::shared_ptr<SimJob> job = loop->jobs.front();
      loop->jobs.pop_front();
      // Whether the tap is enabled is not asked, because the notice that it was disabled arrives
      // as a job too.
      if (!job->cancelled && !job->tap->released && job->tap->port->valid.load()) {
        lock.unlock();
        sim::run_job(*job);
        lock.lock();
      }
      // Set for a skipped job as well, so that its deliverer stops waiting; `swallowed` is still
      // false and the event passes on.
      job->done = true;
      s.notify();
      continue;
    }
    s.changed.wait(lock);
  }
  loop->stop_requested = false;
  // From here on the loop's taps are not deliverable, so no new event is queued for it.
  loop->running = false;
  // Events waiting for this loop pass on unprocessed.
  for (auto& job : loop->jobs) job->done = true;
  loop->jobs.clear();
  s.notify();
}

void sim::run_loop_stop(RunLoop* loop) {
  if (!loop) return;
  auto& s = *loop->state;
  std::lock_guard lock(s.mutex);
  // Kept even when stops are ignored or the loop is not running yet, and counted in either case.
  loop->stop_requested = true;
  ++s.stops;
  s.notify();
}

// A posted event passes the same taps as one from the hardware, the poster's own included, and
// leaves the held keys alone.
void sim::post_key_event(const KeyEvent& event) { (void)sim::deliver_through_taps(event); }

void sim::set_current_thread_user_interactive() {}

}  // namespace tq::os
