/*
 * Keeps each world's registry of held hot keys and a queue of press and release events that
 * receivers drain. A manager edits the registry under the state's mutex and, once that is let go,
 * runs the change callback under a lock of its own. A press or release of a held key is queued,
 * and its sender then waits until the receivers have emptied the queue and are back in recv, or
 * none is left. Registry, queue and reader counts share one mutex and one condition variable.
 */
#include "os/sim/hotkeys.h"
#include "os/sim/desktop.h"
#include "os/sim/world.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace tq::os::sim {
namespace {

// How long a press waits for the program's reader to take it.
constexpr std::chrono::seconds kReaderLimit{5};

// Shared by the state and its receivers, so that a receiver can still drain a stream that
// disconnect_stream has replaced. `waiting` counts the readers inside recv; it equals `readers`
// once each has finished with its last event and come back.
struct Stream {
  std::deque<HotKeyEvent> events;
  bool disconnected = false;
  int readers = 0;
  int waiting = 0;
};

struct Registration {
  // Only compared, to tell whose key it is; never dereferenced.
  const void* manager;
  HotKey hotkey;
};

}  // namespace

struct HotKeys::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::shared_ptr<Stream> stream = std::make_shared<Stream>();
  std::vector<Registration> registered;
  std::vector<HotKey> elsewhere;
  bool fail_create = false;
  // Only goes up: registering, unregistering and registering one key again gives 2 while
  // `registered` holds one entry.
  int registrations = 0;
  // Its own lock, held across a call, so that neither the registry's lock is held while a real
  // desktop takes the keys (which reads the registry) nor the callback goes while it is called.
  std::mutex changed_mutex;
  std::function<void()> registered_changed;

  // The callback must not register or unregister a key or set another callback: each of these
  // takes changed_mutex again on the same thread.
  void tell_registered_changed() {
    std::lock_guard lock(changed_mutex);
    if (registered_changed) registered_changed();
  }

  // The caller holds `mutex`. Looks through the keys of all managers, not of one.
  bool held_by_us(const HotKey& hotkey) const {
    return std::any_of(registered.begin(), registered.end(),
                       [&](const Registration& r) { return r.hotkey == hotkey; });
  }
};

namespace {

using HotKeysState = HotKeys::State;

HotKeysState& hotkeys_state() { return world().hotkeys().state(); }

class SimManager final : public GlobalHotKeyManager {
 public:
  ~SimManager() override {
    HotKeysState& s = hotkeys_state();
    {
      std::lock_guard lock(s.mutex);
      // A manager takes its remaining keys with it; those of other managers stay.
      std::erase_if(s.registered, [&](const Registration& r) { return r.manager == this; });
    }
    s.tell_registered_changed();
  }

  base::Result<void, std::string> register_hotkey(const HotKey& hotkey) override {
    HotKeysState& s = hotkeys_state();
    {
      std::lock_guard lock(s.mutex);
      // A key is refused whichever manager holds it, the same one included. The check and the
      // insertion share one lock, so two threads cannot both get the key.
      if (std::find(s.elsewhere.begin(), s.elsewhere.end(), hotkey) != s.elsewhere.end() ||
          s.held_by_us(hotkey)) {
        return base::err(std::string("HotKey already registered"));
      }
      s.registered.push_back({this, hotkey});
      ++s.registrations;
    }
    s.tell_registered_changed();
    return {};
  }

  base::Result<void, std::string> unregister_hotkey(const HotKey& hotkey) override {
    HotKeysState& s = hotkeys_state();
    {
      std::lock_guard lock(s.mutex);
      auto it = std::find_if(s.registered.begin(), s.registered.end(), [&](const Registration& r) {
        // A manager gives up only its own keys; another manager's key counts as not registered
        // here.
        return r.manager == this && r.hotkey == hotkey;
      });
      if (it == s.registered.end()) return base::err(std::string("HotKey not registered"));
      s.registered.erase(it);
    }
    s.tell_registered_changed();
    return {};
  }
};

// Reads the stream of the world it was made in, under that world's lock, also once a test has
// moved on to a fresh world (worlds are never destroyed): the current world's lock would not
// guard this stream.
class SimReceiver final : public HotKeyEventReceiver {
 public:
  SimReceiver(HotKeysState& state, std::shared_ptr<Stream> stream)
      : state_(state), stream_(std::move(stream)) {
    HotKeysState& s = state_;
    std::lock_guard lock(s.mutex);
    // Counted from construction on, so a sender also waits for a reader that has not called recv
    // yet.
    ++stream_->readers;
    s.changed.notify_all();
  }
  ~SimReceiver() override {
    HotKeysState& s = state_;
    std::lock_guard lock(s.mutex);
    --stream_->readers;
    // Wakes a sender that would otherwise wait out the limit for a reader that has gone.
    s.changed.notify_all();
  }

  std::optional<HotKeyEvent> recv() override {
    HotKeysState& s = state_;
    std::unique_lock lock(s.mutex);
    ++stream_->waiting;
    s.changed.notify_all();
    s.changed.wait(lock, [&] { return !stream_->events.empty() || stream_->disconnected; });
    --stream_->waiting;
    // Events queued before a disconnect are still handed out; the stream ends only once it is
    // empty.
    if (stream_->events.empty()) return std::nullopt;
    HotKeyEvent event = stream_->events.front();
    stream_->events.pop_front();
    return event;
  }

 private:
  HotKeysState& state_;
  std::shared_ptr<Stream> stream_;
};

bool send_event(const HotKey& hotkey, HotKeyState key_state) {
  HotKeysState& s = hotkeys_state();
  std::unique_lock lock(s.mutex);
  if (!s.held_by_us(hotkey)) return false;
  // Keeps the stream this event went into: disconnect_stream may replace s.stream while the wait
  // below lets the lock go.
  std::shared_ptr<Stream> stream = s.stream;
  stream->events.push_back({hotkey.id(), key_state});
  s.changed.notify_all();
  // An empty queue is not enough, as the reader may still be acting on the event. With one reader,
  // taking it leaves `waiting` at 0 against `readers` at 1, and the wait ends when recv is entered
  // again. Running into the limit still returns true, since the result only tells that the key was
  // held.
  s.changed.wait_for(lock, kReaderLimit, [&] {
    return stream->readers == 0 || (stream->events.empty() && stream->waiting == stream->readers);
  });
  return true;
}

}  // namespace

bool HotKeys::press(const HotKey& hotkey) { return send_event(hotkey, HotKeyState::Pressed); }

bool HotKeys::release(const HotKey& hotkey) { return send_event(hotkey, HotKeyState::Released); }

void HotKeys::hold_elsewhere(const HotKey& hotkey, bool held) {
  HotKeysState& s = hotkeys_state();
  std::lock_guard lock(s.mutex);
  // Erasing first keeps one entry however often the key is held, so a single call with false lets
  // it go.
  std::erase(s.elsewhere, hotkey);
  if (held) s.elsewhere.push_back(hotkey);
}

void HotKeys::fail_manager_creation(bool fail) {
  HotKeysState& s = hotkeys_state();
  std::lock_guard lock(s.mutex);
  s.fail_create = fail;
}

std::vector<HotKey> HotKeys::registered() const {
  HotKeysState& s = hotkeys_state();
  std::lock_guard lock(s.mutex);
  std::vector<HotKey> out;
  for (const auto& r : s.registered) out.push_back(r.hotkey);
  return out;
}

void HotKeys::on_registered_changed(std::function<void()> changed) {
  // This object's own state, not the current world's, so the callback lands here also while
  // another world is current.
  HotKeysState& s = *state_;
  std::lock_guard lock(s.changed_mutex);
  s.registered_changed = std::move(changed);
}

int HotKeys::registrations() const {
  HotKeysState& s = hotkeys_state();
  std::lock_guard lock(s.mutex);
  return s.registrations;
}

int HotKeys::readers() const {
  HotKeysState& s = hotkeys_state();
  std::lock_guard lock(s.mutex);
  return s.stream->readers;
}

bool HotKeys::wait_for_readers(int count, std::chrono::milliseconds limit) {
  HotKeysState& s = hotkeys_state();
  std::unique_lock lock(s.mutex);
  // Waits for exactly `count`: with two readers attached, a wait for one goes on until one of them
  // leaves.
  return s.changed.wait_for(lock, limit, [&] { return s.stream->readers == count; });
}

void HotKeys::disconnect_stream() {
  HotKeysState& s = hotkeys_state();
  std::lock_guard lock(s.mutex);
  // Marked before it is replaced, since only its receivers can reach the old stream afterwards.
  // readers() then starts again from 0 on the new one.
  s.stream->disconnected = true;
  s.stream = std::make_shared<Stream>();
  s.changed.notify_all();
}

HotKeys::HotKeys() : state_(std::make_unique<HotKeysState>()) {}
HotKeys::~HotKeys() = default;

HotKeys& hotkeys() { return world().hotkeys(); }

}  // namespace tq::os::sim

namespace tq::os {

base::Result<std::unique_ptr<GlobalHotKeyManager>, std::string>
sim::create_global_hotkey_manager() {
  {
    auto& s = sim::hotkeys_state();
    std::lock_guard lock(s.mutex);
    if (s.fail_create) return base::err(std::string("failed to create the hot-key manager"));
  }
  return std::unique_ptr<GlobalHotKeyManager>(std::make_unique<sim::SimManager>());
}

std::unique_ptr<HotKeyEventReceiver> sim::global_hotkey_events() {
  auto& s = sim::hotkeys_state();
  std::shared_ptr<sim::Stream> stream;
  {
    std::lock_guard lock(s.mutex);
    // Only copied here: the receiver's constructor takes the same mutex, so this lock has to end
    // first.
    stream = s.stream;
  }
  return std::make_unique<sim::SimReceiver>(s, std::move(stream));
}

}  // namespace tq::os
