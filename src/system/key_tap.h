#pragma once
// The trigger keys' event tap: the thread "talvo-quorl-keytap" that waits for permissions,
// installs a listen-only or a consuming tap and installs it again when its kind must change;
// and TapHandle, through which the rest of the program changes keys, records and shuts down.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/channel.h"
#include "base/executor.h"
#include "core/app_command.h"
#include "core/key_set.h"
#include "os/keyboard_events.h"
#include "system/trigger.h"

namespace tq::platform {

// The clock of the tap thread's waits, the shutdown wait and the time-out rule. The program
// uses the steady clock; tests pass one whose time they move.
class TapClock {
 public:
  virtual ~TapClock() = default;
  virtual base::TimePoint now() const = 0;
  virtual void sleep_for(base::Duration d) = 0;
  // Waits until `done()` holds or `limit` has passed, testing `done` every `check_every` (and
  // when wake() is called, on clocks that can be woken). True when `done()` held.
  virtual bool wait_for(base::Duration limit, base::Duration check_every,
                        const std::function<bool()>& done) = 0;
  virtual void wake() = 0;
};

std::shared_ptr<TapClock> steady_tap_clock();

enum class TapStatus : std::uint8_t {
  // A tap is installed, or nothing stands in the way.
  Installed = 0,
  // Waiting for Accessibility trust, or tap creation failed once or twice in a row.
  Waiting = 1,
  // Tap creation failed three or more times in a row, or the thread could not start.
  Failed = 2,
  // Input Monitoring is not granted.
  InputMonitoringMissing = 3,
};

// What platform::required_tap_mode answers.
enum class TapMode : std::uint8_t { ListenOnly = 0, Consuming = 1, InputMonitoringMissing = 2 };

using KeySetSender = base::Sender<config::KeySet>;

// Names one recording, so that only whoever started it can cancel it. Never 0.
using RecordingToken = std::uint64_t;

class TapHandle;
struct TapCallbackState;

// Starts the key-tap thread and returns at once (the tap may still wait for permissions).
std::shared_ptr<TapHandle> start_trigger_tap(CommandSender commands, TriggerConfig config);
std::shared_ptr<TapHandle> start_trigger_tap(CommandSender commands, TriggerConfig config,
                                             std::shared_ptr<TapClock> clock);

TapMode required_tap_mode(const TapHandle& handle);

// Shared by reference counting between the main thread and the key-tap thread.
class TapHandle {
 public:
  ~TapHandle();
  TapHandle(const TapHandle&) = delete;
  TapHandle& operator=(const TapHandle&) = delete;

  // Replaces the trigger keys (settings window, onboarding); the running tap is installed again
  // only when it must change its kind.
  void update_config(TriggerConfig config);
  TriggerConfig trigger_config() const;
  // The next chord the user presses and releases arrives on `sender`'s channel as one KeySet.
  // A recording already running is dropped (its channel closes). The token names this
  // recording for cancel_recording.
  RecordingToken begin_recording(KeySetSender sender);
  // Ends the recording `token` names without a result (its channel closes). Does nothing when
  // that recording is over or was replaced by another one: a caller never ends a recording that
  // someone else started.
  void cancel_recording(RecordingToken token);
  // Whether the recording `token` names is still waiting for its chord.
  bool recording_active(RecordingToken token) const;
  // Stops the thread; waits for it at most one second.
  void shutdown();

  // Any unknown stored value reads as Installed.
  TapStatus status() const;
  bool consuming() const { return consuming_.load(); }
  bool suspended() const { return suspended_.load(); }
  // Set by the controller while it tracks the user's edits: key-downs then arrive as
  // AppCommand::KeyTyped.
  void set_watch_typing(bool on) { watch_typing_.store(on); }
  bool watch_typing() const { return watch_typing_.load(); }

 private:
  friend std::shared_ptr<TapHandle> start_trigger_tap(CommandSender, TriggerConfig,
                                                      std::shared_ptr<TapClock>);
  friend TapMode required_tap_mode(const TapHandle&);
  friend struct TapCallbackState;
  friend const os::KeyEvent* tap_callback(os::EventType, const os::KeyEvent&, TapCallbackState&);
  friend void key_tap_thread(std::shared_ptr<TapHandle>, CommandSender);
  friend bool wait_before_retry(TapHandle&, int, int&);
  friend bool install_outdated(const TapHandle&);

  TapHandle(TriggerConfig config, TapStatus status, std::shared_ptr<TapClock> clock);
  void reevaluate();

  std::shared_ptr<TapClock> clock_;
  mutable std::mutex config_mutex_;
  TriggerConfig config_;
  mutable std::mutex recording_mutex_;
  KeySetSender recording_;
  // The token of recording_ while it is set; 0 otherwise.
  RecordingToken recording_token_ = 0;
  RecordingToken last_token_ = 0;
  std::atomic<os::RunLoop*> run_loop_{nullptr};
  std::mutex thread_mutex_;
  std::optional<std::thread> thread_;
  std::atomic<bool> finished_{false};
  std::atomic<bool> consuming_{false};
  std::atomic<bool> suspended_{false};
  std::atomic<bool> watch_typing_{false};
  std::atomic<std::uint8_t> status_{0};
  std::atomic<bool> shutdown_{false};
};

// The callback's own state, created by the key-tap thread and touched only there.
struct TapCallbackState {
  TapCallbackState(std::shared_ptr<TapHandle> handle, CommandSender commands);

  std::shared_ptr<TapHandle> handle;
  CommandSender commands;
  TriggerMatcher matcher;
  // The configuration as it was the last time its lock could be taken without waiting.
  TriggerConfig config_cache;
  // The installed tap, to enable it again.
  os::EventTapPort* tap = nullptr;
  // Instants of recent time-outs.
  std::deque<base::TimePoint> timeouts;
};

// The event tap's callback: returns the event to let it pass, nullptr to swallow it.
const os::KeyEvent* tap_callback(os::EventType type, const os::KeyEvent& event,
                                 TapCallbackState& state);

}  // namespace tq::platform
