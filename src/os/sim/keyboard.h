#pragma once
// The simulated desktop's keyboard and event taps: key presses travel through the installed
// taps in order, on their run loops' threads, and what no filtering tap swallows reaches the
// frontmost application. Tests press keys, disable taps and script failures.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "os/keyboard_events.h"

namespace tq::os::sim {

struct TapCreation {
  TapLocation location;
  TapOptions options;
  std::uint64_t events_of_interest;
  bool created;
};

// A tap that is valid, not released and whose source runs in a running run loop.
struct LiveTap {
  TapLocation location;
  TapOptions options;
  bool enabled;
};

class Keyboard {
 public:
  // A person pressing and releasing keys: modifier codes (54-63 except Caps Lock 57) give
  // flags-changed events whose flags follow the keys held; Caps Lock toggles its flag; other
  // codes give key-down and key-up events with the flags of the modifiers held. Each returns
  // whether the event reached the frontmost application.
  bool press(std::uint16_t code);
  bool release(std::uint16_t code);
  // One event exactly as given, from the hardware (not through post_key_event).
  bool deliver(const KeyEvent& event);
  std::uint64_t modifier_flags() const;

  // The system disables every enabled tap because its callback was slow, and tells it so; it
  // returns once each callback has run.
  void time_out_taps();
  // The same for secure input.
  void disable_taps_for_secure_input();

  // Events that reached the frontmost application, hardware and synthetic, in order.
  std::vector<KeyEvent> received() const;
  void clear_received();

  // Creation refused at either location (as with a broken window server), and the next
  // `count` run-loop sources refused.
  void fail_tap_creation(bool hid, bool session);
  void fail_run_loop_sources(int count);
  // A run loop that keeps running when told to stop (a stuck teardown); stop_run_loops()
  // stops it.
  void ignore_run_loop_stops(bool ignore);
  // Every run loop still running stops, a stuck one too.
  void stop_run_loops();

  std::vector<TapCreation> creations() const;
  std::vector<LiveTap> live_taps() const;
  int run_loop_stops() const;

  // Re-tests `condition` at every change of the taps, run loops or received events until it
  // holds or `limit` of real time has passed.
  bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit);

  Keyboard();
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // What the part holds, defined beside the calls that answer from it.
  struct State;
  State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

Keyboard& keyboard();

}  // namespace tq::os::sim
