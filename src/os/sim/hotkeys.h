#pragma once
// The simulated desktop's global hot keys: which keys the program holds, a person pressing them,
// and another application that already holds a key. Tests read and drive it.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "os/global_hotkeys.h"

namespace tq::os::sim {

class HotKeys {
 public:
  // A person presses or releases the key anywhere. True when the program holds it (the event
  // goes to the hot-key stream and returns once a reader has taken it and come back, or has
  // gone); false when it reaches the frontmost application instead.
  bool press(const HotKey& hotkey);
  bool release(const HotKey& hotkey);

  // Another application holds the key: registering it fails.
  void hold_elsewhere(const HotKey& hotkey, bool held);
  void fail_manager_creation(bool fail);

  std::vector<HotKey> registered() const;
  // Called on the registering thread after each change of the keys the program holds, once the
  // registry's lock is let go, and before the registration returns: a real desktop that takes
  // the keys from the applications takes them there, so that a key is the program's as soon as
  // its registration has returned, as on a Mac. Setting another (or none) waits for a call in
  // progress.
  void on_registered_changed(std::function<void()> changed);
  // Successful registrations so far.
  int registrations() const;
  // Readers attached to the event stream now.
  int readers() const;
  // Real-time wait for the number of readers.
  bool wait_for_readers(int count, std::chrono::milliseconds limit);

  // The system's event stream goes away: its readers end, and a new one serves later readers.
  void disconnect_stream();

  HotKeys();
  ~HotKeys();
  HotKeys(const HotKeys&) = delete;
  HotKeys& operator=(const HotKeys&) = delete;

  // What the part holds, defined beside the calls that answer from it.
  struct State;
  State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

HotKeys& hotkeys();

}  // namespace tq::os::sim
