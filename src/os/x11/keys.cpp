// The display's keys as the key stream and the hot keys. The person's keys come from the
// display-wide XInput 2 listener; each goes to the hot keys when the program holds it with the
// modifiers now down, else through the taps in order, newest first, each on its run loop's
// thread. A tap cannot keep a key from the other applications on X11 (they have it already);
// what a filtering tap swallows only goes no further among the taps. A key the program holds as a
// hot key is grabbed, so that it does reach no other application.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/log.h"
#include "os/linux/xinput_keys.h"
#include "os/x11/parts.h"

namespace tq::os::x11 {
namespace {

constexpr const char* kTarget = "talvo_quorl_client::os";

// How long a tap's callback may take before the tap is disabled as too slow, as the Mac does: a
// stuck callback must not hold every later key.
constexpr std::chrono::seconds kCallbackLimit{1};

struct Loop;

// Behind an EventTapPort. Never freed: a signal handler or a late callback may still hold it.
struct Tap {
  TapLocation location = TapLocation::Hid;
  TapOptions options = TapOptions::ListenOnly;
  std::uint64_t mask = 0;
  TapCallback callback = nullptr;
  void* user_info = nullptr;
  std::atomic<bool> enabled{true};
  std::atomic<bool> valid{true};
  Loop* loop = nullptr;
  bool released = false;
};

// One callback a run loop's thread owes the listener.
struct Job {
  Tap* tap = nullptr;
  KeyEvent event;
  bool swallowed = false;
  bool done = false;
  bool cancelled = false;
};

// Behind a RunLoop: one a thread, never freed (a stop may come from any thread at any time).
struct Loop {
  std::thread::id owner;
  std::deque<std::shared_ptr<Job>> jobs;
  bool running = false;
  bool stop_requested = false;
};

// Behind a RunLoopSource.
struct Source {
  Tap* tap = nullptr;
};

struct Registration {
  const void* manager = nullptr;
  HotKey hotkey;
};

// The display's keys are one stream for the whole process.
struct Keys {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Tap*> taps;
  std::set<std::uint16_t> held;
  std::vector<Registration> registered;
  std::deque<HotKeyEvent> hot_key_events;

  // Its own lock: the listener asks for the registered keys under `mutex` on its thread, while
  // a registration waits here for it to grab them.
  std::mutex listener_mutex;
  std::unique_ptr<linux_desktop::HotKeyGrabbingListener> listener;
  bool failure_logged = false;
};

Keys& keys() {
  // Never destroyed: the listener's thread and the run loops' threads outlive static
  // destruction at the program's end.
  static Keys* const all = new Keys();
  return *all;
}

Tap* tap_of(EventTapPort* port) { return reinterpret_cast<Tap*>(port); }
EventTapPort* port_of(Tap* tap) { return reinterpret_cast<EventTapPort*>(tap); }
Loop* loop_of(RunLoop* loop) { return reinterpret_cast<Loop*>(loop); }
Source* source_of(RunLoopSource* source) { return reinterpret_cast<Source*>(source); }

using common::hot_key_modifiers;
using common::modifier_flag;

std::uint64_t held_flags(const Keys& k) {
  std::uint64_t flags = 0;
  for (std::uint16_t code : k.held) flags |= modifier_flag(code);
  return flags;
}

bool held_by_us(const Keys& k, const HotKey& hotkey) {
  return std::any_of(k.registered.begin(), k.registered.end(),
                     [&](const Registration& r) { return r.hotkey == hotkey; });
}

bool deliverable(const Tap& tap, EventType type) {
  return !tap.released && tap.valid.load() && tap.enabled.load() && tap.loop && tap.loop->running &&
         (tap.mask & event_mask_bit(type)) != 0;
}

void run_job(Job& job) {
  const KeyEvent* result = job.tap->callback(job.event.type, job.event, job.tap->user_info);
  job.swallowed = result == nullptr && job.tap->options == TapOptions::Filtering;
}

// Hands the event to the tap's callback on its run loop's thread and waits for the answer.
bool swallowed_by(Keys& k, std::unique_lock<std::mutex>& lock, Tap* tap, const KeyEvent& event) {
  auto job = std::make_shared<Job>();
  job->tap = tap;
  job->event = event;
  if (tap->loop->owner == std::this_thread::get_id()) {
    lock.unlock();
    run_job(*job);
    lock.lock();
    return job->swallowed;
  }
  tap->loop->jobs.push_back(job);
  k.changed.notify_all();
  if (!k.changed.wait_for(lock, kCallbackLimit, [&] { return job->done; })) {
    job->cancelled = true;
    tap->enabled.store(false);
    auto timeout = std::make_shared<Job>();
    timeout->tap = tap;
    timeout->event.type = kEventTapDisabledByTimeout;
    tap->loop->jobs.push_back(timeout);
    k.changed.notify_all();
    TQ_WARN(kTarget, "a key tap's callback took longer than a second; the tap is disabled");
    return false;
  }
  return job->swallowed;
}

void deliver_through_taps(Keys& k, std::unique_lock<std::mutex>& lock, const KeyEvent& event) {
  const std::vector<Tap*> order(k.taps.begin(), k.taps.end());
  for (Tap* tap : order) {
    if (!deliverable(*tap, event.type)) continue;
    if (swallowed_by(k, lock, tap, event)) break;
  }
}

// On the listener's thread: a key the person pressed or let go of anywhere on the display.
void person_key(std::uint16_t code, bool down) {
  Keys& k = keys();
  std::unique_lock lock(k.mutex);
  const HotKey hotkey{hot_key_modifiers(held_flags(k)), code};
  if (held_by_us(k, hotkey)) {
    k.hot_key_events.push_back({hotkey.id(), down ? HotKeyState::Pressed : HotKeyState::Released});
    k.changed.notify_all();
    return;
  }
  KeyEvent event;
  event.keycode = code;
  const bool modifier = modifier_flag(code) != 0;
  if (down) {
    k.held.insert(code);
    event.type = modifier ? kEventFlagsChanged : kEventKeyDown;
  } else {
    k.held.erase(code);
    event.type = modifier ? kEventFlagsChanged : kEventKeyUp;
  }
  event.flags = held_flags(k);
  deliver_through_taps(k, lock, event);
}

std::vector<HotKey> registered_keys() {
  Keys& k = keys();
  std::lock_guard lock(k.mutex);
  std::vector<HotKey> out;
  for (const Registration& r : k.registered) out.push_back(r.hotkey);
  return out;
}

// Starts listening to the display the first time it is asked; false while it cannot (no
// display, no XInput 2), each time asked again.
bool listening() {
  Keys& k = keys();
  std::lock_guard lock(k.listener_mutex);
  if (k.listener) return true;
  auto listener = linux_desktop::listen_keys_grabbing(&person_key, &registered_keys);
  if (!listener) {
    if (!k.failure_logged) {
      TQ_WARN(kTarget, "system-wide keys unavailable; the trigger keys will not be seen",
              {{"error", listener.error()}});
      k.failure_logged = true;
    }
    return false;
  }
  k.listener = std::move(listener).value();
  TQ_INFO(kTarget, "system-wide keys from XInput2 reach the key stream and the hot keys");
  return true;
}

// A registration is the program's once it returns: the listener grabs the keys before.
void take_registered_keys() {
  Keys& k = keys();
  std::lock_guard lock(k.listener_mutex);
  if (k.listener) k.listener->take_held_keys_now();
}

EventTapPort* create_tap(TapLocation location, TapOptions options, std::uint64_t events_of_interest,
                         TapCallback callback, void* user_info) {
  if (!listening()) return nullptr;
  auto* tap = new Tap();
  tap->location = location;
  tap->options = options;
  tap->mask = events_of_interest;
  tap->callback = callback;
  tap->user_info = user_info;
  Keys& k = keys();
  std::lock_guard lock(k.mutex);
  k.taps.push_front(tap);
  k.changed.notify_all();
  return port_of(tap);
}

void enable_tap(EventTapPort* port, bool enable) {
  if (!port) return;
  Keys& k = keys();
  std::lock_guard lock(k.mutex);
  tap_of(port)->enabled.store(enable);
  k.changed.notify_all();
}

void release_tap(EventTapPort* port) {
  if (!port) return;
  Keys& k = keys();
  std::lock_guard lock(k.mutex);
  tap_of(port)->released = true;
  tap_of(port)->loop = nullptr;
  k.changed.notify_all();
}

void disable_tap(EventTapPort* port) noexcept {
  if (port) tap_of(port)->enabled.store(false);
}

void invalidate_tap(EventTapPort* port) noexcept {
  if (port) tap_of(port)->valid.store(false);
}

RunLoopSource* create_run_loop_source(EventTapPort* port) {
  if (!port) return nullptr;
  return reinterpret_cast<RunLoopSource*>(new Source{tap_of(port)});
}

void release_run_loop_source(RunLoopSource* source) {
  if (!source) return;
  Keys& k = keys();
  {
    std::lock_guard lock(k.mutex);
    source_of(source)->tap->loop = nullptr;
    k.changed.notify_all();
  }
  delete source_of(source);
}

RunLoop* current_run_loop() {
  thread_local Loop* current = nullptr;
  if (!current) {
    current = new Loop();
    current->owner = std::this_thread::get_id();
  }
  return reinterpret_cast<RunLoop*>(current);
}

void add_run_loop_source(RunLoop* loop, RunLoopSource* source) {
  if (!loop || !source) return;
  Keys& k = keys();
  std::lock_guard lock(k.mutex);
  source_of(source)->tap->loop = loop_of(loop);
  k.changed.notify_all();
}

void run_run_loop() {
  Loop* loop = loop_of(current_run_loop());
  Keys& k = keys();
  std::unique_lock lock(k.mutex);
  if (loop->stop_requested) {
    loop->stop_requested = false;
    return;
  }
  loop->running = true;
  k.changed.notify_all();
  for (;;) {
    if (loop->stop_requested) break;
    if (!loop->jobs.empty()) {
      std::shared_ptr<Job> job = loop->jobs.front();
      loop->jobs.pop_front();
      if (!job->cancelled && !job->tap->released && job->tap->valid.load()) {
        lock.unlock();
        run_job(*job);
        lock.lock();
      }
      job->done = true;
      k.changed.notify_all();
      continue;
    }
    k.changed.wait(lock);
  }
  loop->stop_requested = false;
  loop->running = false;
  // Keys waiting for this loop pass on unprocessed.
  for (auto& job : loop->jobs) job->done = true;
  loop->jobs.clear();
  k.changed.notify_all();
}

void stop_run_loop(RunLoop* loop) {
  if (!loop) return;
  Keys& k = keys();
  std::lock_guard lock(k.mutex);
  loop_of(loop)->stop_requested = true;
  k.changed.notify_all();
}

// A key the program posts passes through the taps as the person's would; the display itself
// gets the program's keys through XTest (the synthetic events part).
void post_key_event(const KeyEvent& event) {
  Keys& k = keys();
  std::unique_lock lock(k.mutex);
  deliver_through_taps(k, lock, event);
}

// The scheduler gives an interactive thread no class of its own here.
void set_current_thread_user_interactive() {}
// Every key of the display reaches the listener, whichever window has the focus.
bool person_keys_readable() { return true; }

class Manager final : public GlobalHotKeyManager {
 public:
  ~Manager() override {
    Keys& k = keys();
    {
      std::lock_guard lock(k.mutex);
      std::erase_if(k.registered, [&](const Registration& r) { return r.manager == this; });
    }
    take_registered_keys();
  }

  base::Result<void, std::string> register_hotkey(const HotKey& hotkey) override {
    Keys& k = keys();
    {
      std::lock_guard lock(k.mutex);
      if (held_by_us(k, hotkey)) return base::err(std::string("HotKey already registered"));
      k.registered.push_back({this, hotkey});
    }
    take_registered_keys();
    return {};
  }

  base::Result<void, std::string> unregister_hotkey(const HotKey& hotkey) override {
    Keys& k = keys();
    {
      std::lock_guard lock(k.mutex);
      auto it = std::find_if(k.registered.begin(), k.registered.end(), [&](const Registration& r) {
        return r.manager == this && r.hotkey == hotkey;
      });
      if (it == k.registered.end()) return base::err(std::string("HotKey not registered"));
      k.registered.erase(it);
    }
    take_registered_keys();
    return {};
  }
};

class Receiver final : public HotKeyEventReceiver {
 public:
  // The display's keys never stop while the program runs: it ends with its display.
  std::optional<HotKeyEvent> recv() override {
    Keys& k = keys();
    std::unique_lock lock(k.mutex);
    k.changed.wait(lock, [&] { return !k.hot_key_events.empty(); });
    HotKeyEvent event = k.hot_key_events.front();
    k.hot_key_events.pop_front();
    return event;
  }
};

base::Result<std::unique_ptr<GlobalHotKeyManager>, std::string> create_manager() {
  if (!listening()) {
    return base::err(std::string("no hot keys: the display's keys cannot be listened to"));
  }
  return std::unique_ptr<GlobalHotKeyManager>(std::make_unique<Manager>());
}

std::unique_ptr<HotKeyEventReceiver> hot_key_events() { return std::make_unique<Receiver>(); }

// The display binds no key for the program: its hot keys are its own grabs.
std::vector<DesktopShortcut> no_desktop_shortcuts() { return {}; }
bool no_desktop_shortcuts_dialog(bool) { return false; }

}  // namespace

KeyStreamPart key_stream_part() {
  return {
      .create_tap = &create_tap,
      .enable_tap = &enable_tap,
      .release_tap = &release_tap,
      .disable_tap = &disable_tap,
      .invalidate_tap = &invalidate_tap,
      .create_run_loop_source = &create_run_loop_source,
      .release_run_loop_source = &release_run_loop_source,
      .current_run_loop = &current_run_loop,
      .add_run_loop_source = &add_run_loop_source,
      .run_run_loop = &run_run_loop,
      .stop_run_loop = &stop_run_loop,
      .post_key_event = &post_key_event,
      .set_current_thread_user_interactive = &set_current_thread_user_interactive,
      .reads_person_keys = &person_keys_readable,
  };
}

HotKeysPart hot_keys_part() {
  return {&create_manager, &hot_key_events, &no_desktop_shortcuts, &no_desktop_shortcuts_dialog};
}

}  // namespace tq::os::x11
