/*
 * Keeps a keyboard event tap running on its own thread and turns the key events it delivers into
 * application commands. start_trigger_tap makes the shared TapHandle and starts the thread, which
 * picks a mode from the permissions, the recording and the config, installs the tap and stays in
 * its run loop. When that loop is stopped, the thread tears the tap down and starts over, or ends
 * on shutdown. Other threads change the config or the recording under a mutex and then call
 * reevaluate, which stops the loop if the installed tap no longer fits. The callback runs inside
 * that loop, so it just tries those mutexes and does not block on them.
 */
#include "system/key_tap.h"

#include <string>
#include <system_error>

#include "base/log.h"
#include "base/thread_name.h"
#include "os/desktop.h"
#include "os/permissions.h"
#include "system/platform.h"

namespace tq::platform {

namespace {

constexpr const char* kTarget = "talvo_quorl_client::platform";

using namespace std::chrono_literals;

// Reasons a wait gives; 1 and 3 are also the status they publish.
constexpr int kWaitAccessibility = 1;
constexpr int kWaitInputMonitoring = 3;
// Not a status of its own: wait_before_retry turns it into Waiting or Failed by the number of
// failures in a row.
constexpr int kWaitTapFailed = 4;

constexpr auto kTimeoutWindow = 30s;

class SteadyTapClock final : public TapClock {
 public:
  base::TimePoint now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(base::Duration d) override { std::this_thread::sleep_for(d); }
  // Polls `done` before looking at the time, so a condition that already holds succeeds even with
  // a zero limit. The last sleep is cut to what remains: with a limit of 1 s and 995 ms gone it
  // sleeps 5 ms, checks once more and then gives up.
  bool wait_for(base::Duration limit, base::Duration check_every,
                const std::function<bool()>& done) override {
    const base::TimePoint start = now();
    for (;;) {
      if (done()) return true;
      const base::Duration elapsed = now() - start;
      if (elapsed >= limit) return false;
      sleep_for(std::min(check_every, limit - elapsed));
    }
  }
  // Nothing to do, since wait_for polls and sees a change at its next check.
  void wake() override {}
};

// `user_info` is the TapCallbackState on the stack of key_tap_thread, which outlives each tap
// installed with it.
const os::KeyEvent* tap_callback_entry(os::EventType type, const os::KeyEvent& event,
                                       void* user_info) {
  return tap_callback(type, event, *static_cast<TapCallbackState*>(user_info));
}

}  // namespace

void key_tap_thread(std::shared_ptr<TapHandle> handle, CommandSender commands);
bool wait_before_retry(TapHandle& handle, int reason, int& failures);
bool install_outdated(const TapHandle& handle);

std::shared_ptr<TapClock> steady_tap_clock() {
  static std::shared_ptr<TapClock> clock = std::make_shared<SteadyTapClock>();
  return clock;
}

TapHandle::TapHandle(TriggerConfig config, TapStatus status, std::shared_ptr<TapClock> clock)
    : clock_(std::move(clock)),
      config_(std::move(config)),
      status_(static_cast<std::uint8_t>(status)) {}

// Detaches instead of joining: destroying a joinable std::thread would terminate the program, and
// a thread cannot join itself.
TapHandle::~TapHandle() {
  // Reached without shutdown (or on the tap thread itself, holding the last reference).
  if (thread_ && thread_->joinable()) thread_->detach();
}

TapStatus TapHandle::status() const {
  const std::uint8_t value = status_.load();
  return value <= 3 ? static_cast<TapStatus>(value) : TapStatus::Installed;
}

// Stopping the run loop makes key_tap_thread tear the tap down and choose the mode afresh. A
// suspended tap is restarted even when its mode still fits, because a new installation clears the
// suspension. With no loop published there is nothing to stop; the thread reads the mode again on
// its next pass or in install_outdated.
void TapHandle::reevaluate() {
  if (shutdown_.load()) return;
  const TapMode mode = required_tap_mode(*this);
  if (mode == TapMode::InputMonitoringMissing ||
      (mode == TapMode::Consuming) != consuming_.load() || suspended_.load()) {
    if (os::RunLoop* loop = run_loop_.load()) os::desktop().key_stream.stop_run_loop(loop);
  }
}

void TapHandle::update_config(TriggerConfig config) {
  {
    std::lock_guard lock(config_mutex_);
    config_ = std::move(config);
  }
  // Must come after the lock is released, because required_tap_mode takes config_mutex_ again.
  reevaluate();
}

TriggerConfig TapHandle::trigger_config() const {
  std::lock_guard lock(config_mutex_);
  return config_;
}

// A new recording replaces a running one. The old sender is moved out and dropped after the lock
// is released, so whatever its closing sets off does not run under recording_mutex_.
RecordingToken TapHandle::begin_recording(KeySetSender sender) {
  KeySetSender previous;
  RecordingToken token = 0;
  {
    std::lock_guard lock(recording_mutex_);
    previous = std::move(recording_);
    recording_ = std::move(sender);
    token = ++last_token_;
    recording_token_ = token;
  }
  previous = KeySetSender();
  reevaluate();
  return token;
}

void TapHandle::cancel_recording(RecordingToken token) {
  KeySetSender previous;
  {
    std::lock_guard lock(recording_mutex_);
    // A token that has been superseded changes nothing: if recording 5 was replaced by 6,
    // cancelling 5 leaves 6 running. Zero stands for no recording.
    if (token == 0 || token != recording_token_) return;
    previous = std::move(recording_);
    recording_ = KeySetSender();
    recording_token_ = 0;
  }
  previous = KeySetSender();
  reevaluate();
}

bool TapHandle::recording_active(RecordingToken token) const {
  std::lock_guard lock(recording_mutex_);
  return token != 0 && token == recording_token_ && static_cast<bool>(recording_);
}

void TapHandle::shutdown() {
  // The flag has to be set before the loop is stopped; otherwise the thread could leave the loop,
  // find no shutdown and install another tap.
  shutdown_.store(true);
  if (os::RunLoop* loop = run_loop_.load()) os::desktop().key_stream.stop_run_loop(loop);
  std::optional<std::thread> thread;
  {
    std::lock_guard lock(thread_mutex_);
    // Taking the thread out under the lock means a second call finds none and returns, and the
    // wait below runs without the lock.
    thread.swap(thread_);
  }
  if (!thread) return;
  // finished_ is set at the very end of the thread, so the join after it is short. A detached
  // thread keeps the handle alive through its own shared_ptr.
  if (clock_->wait_for(1s, 10ms, [this] { return finished_.load(); })) {
    thread->join();
  } else {
    TQ_WARN(kTarget, "tap thread still tearing down 1s after shutdown; not waiting further");
    thread->detach();
  }
}

// Missing Input Monitoring outranks everything, and an active recording asks for a consuming tap
// whatever the config says. The two mutexes are taken one after the other, not nested.
TapMode required_tap_mode(const TapHandle& handle) {
  if (!input_monitoring_granted()) return TapMode::InputMonitoringMissing;
  {
    std::lock_guard lock(handle.recording_mutex_);
    if (handle.recording_) return TapMode::Consuming;
  }
  std::lock_guard lock(handle.config_mutex_);
  return needs_consuming_tap(handle.config_) ? TapMode::Consuming : TapMode::ListenOnly;
}

std::shared_ptr<TapHandle> start_trigger_tap(CommandSender commands, TriggerConfig config) {
  return start_trigger_tap(std::move(commands), std::move(config), steady_tap_clock());
}

std::shared_ptr<TapHandle> start_trigger_tap(CommandSender commands, TriggerConfig config,
                                             std::shared_ptr<TapClock> clock) {
  // A first status worked out here, so the caller can read a meaningful one before the thread has
  // run.
  TapStatus initial = TapStatus::Installed;
  if (!input_monitoring_granted()) {
    initial = TapStatus::InputMonitoringMissing;
  } else if (needs_consuming_tap(config) && !os::desktop().permissions.accessibility_trusted()) {
    initial = TapStatus::Waiting;
  }
  std::shared_ptr<TapHandle> handle(new TapHandle(std::move(config), initial, std::move(clock)));
  // A desktop that keeps the person's keys refuses every tap by design: its own bindings give the
  // triggers, so nothing stands in the way and no thread waits for a tap that never comes.
  if (!os::desktop().key_stream.reads_person_keys()) {
    TQ_INFO(kTarget, "no event tap: the desktop's bindings give the triggers");
    handle->status_.store(static_cast<std::uint8_t>(TapStatus::Installed));
    return handle;
  }
  // std::thread throws std::system_error when no thread can be started. The handle is still
  // returned, with status Failed and no thread, so a later shutdown returns at once.
  try {
    std::lock_guard lock(handle->thread_mutex_);
    handle->thread_.emplace(key_tap_thread, handle, std::move(commands));
  } catch (const std::system_error& e) {
    TQ_WARN(kTarget,
            "failed to spawn key-tap thread: " + std::string(e.what()) + "; triggers disabled");
    handle->status_.store(static_cast<std::uint8_t>(TapStatus::Failed));
  }
  return handle;
}

TapCallbackState::TapCallbackState(std::shared_ptr<TapHandle> h, CommandSender c)
    : handle(std::move(h)), commands(std::move(c)) {}

// Returns null to swallow the event and the event itself to let it through. The two "disabled"
// types are notices about the tap, not keys, and are dealt with first.
const os::KeyEvent* tap_callback(os::EventType type, const os::KeyEvent& event,
                                 TapCallbackState& state) {
  TapHandle& handle = *state.handle;
  if (type == os::kEventTapDisabledByTimeout) {
    if (handle.suspended_.load()) return &event;
    // Key releases may have been missed while the tap was off, so the keys thought to be held are
    // dropped, and a command that results is sent on.
    if (auto released = state.matcher.forget_keys()) (void)state.commands.send(*released);
    const base::TimePoint now = handle.clock_->now();
    // Ages are cut to whole seconds, so a timeout 29.9 s old still counts and one 30 s old is
    // removed.
    std::erase_if(state.timeouts, [&](base::TimePoint t) {
      return std::chrono::duration_cast<std::chrono::seconds>(now - t) >= kTimeoutWindow;
    });
    // Counts the earlier timeouts still in the window. With timeouts at 0, 10 and 25 s the third
    // finds 2 and suspends the tap; had it come at 31 s, the first would be gone and the tap would
    // be enabled again.
    const std::size_t before = state.timeouts.size();
    state.timeouts.push_back(now);
    if (before < 2) {
      TQ_WARN(kTarget, "event tap disabled by timeout; re-enabling");
      if (state.tap) os::desktop().key_stream.enable_tap(state.tap, true);
    } else {
      TQ_WARN(kTarget, "event tap disabled by timeout " + std::to_string(state.timeouts.size()) +
                           " times in 30s; giving up re-enabling");
      handle.suspended_.store(true);
      (void)state.commands.send(AppCommand::TapSuspended);
    }
    return &event;
  }
  if (type == os::kEventTapDisabledByUserInput) {
    TQ_INFO(kTarget, "event tap disabled for secure input; re-enabling");
    // Enabled again without counting towards the timeout limit.
    if (state.tap) os::desktop().key_stream.enable_tap(state.tap, true);
    return &event;
  }

  // An ordinary event arriving shows that the tap works again, so the timeout count starts from
  // nothing.
  if (handle.suspended_.load()) {
    handle.suspended_.store(false);
    state.timeouts.clear();
    TQ_INFO(kTarget, "event tap delivering events again; suspension cleared");
  }
  // Events this program posts itself pass untouched, so they cannot set off a trigger or end up in
  // a recording.
  if (event.user_data == kOwnEventMarker) return &event;
  if (type != os::kEventKeyDown && type != os::kEventKeyUp && type != os::kEventFlagsChanged) {
    return &event;
  }

  // Never waits for another thread: a busy lock means "not recording" or "the cached keys".
  std::unique_lock recording_lock(handle.recording_mutex_, std::try_to_lock);
  const bool recording = recording_lock.owns_lock() && static_cast<bool>(handle.recording_);
  if (!recording) {
    if (recording_lock.owns_lock()) recording_lock.unlock();
    std::unique_lock config_lock(handle.config_mutex_, std::try_to_lock);
    // Copied only when it differs, which spares a copy per key; if the lock is busy, the previous
    // copy serves for this event.
    if (config_lock.owns_lock() && !(state.config_cache == handle.config_)) {
      state.config_cache = handle.config_;
    }
  }
  KeyOutcome outcome = state.matcher.on_key_event(type, event.keycode, event.flags, recording,
                                                  handle.watch_typing_.load(), state.config_cache);
  for (const AppCommand& command : outcome.commands) (void)state.commands.send(command);
  if (outcome.recorded) {
    (void)handle.recording_.send(*outcome.recorded);
    // Dropping the sender ends the recording and closes its channel.
    handle.recording_ = KeySetSender();
    handle.recording_token_ = 0;
  }
  return outcome.swallow ? nullptr : &event;
}

// Publishes the status, then waits about a second in steps of 100 ms so that a shutdown is noticed
// quickly; false means shut down. `failures` counts failed installations in a row, and a wait for
// a permission resets it.
bool wait_before_retry(TapHandle& handle, int reason, int& failures) {
  failures = reason == kWaitTapFailed ? failures + 1 : 0;
  std::uint8_t status = static_cast<std::uint8_t>(reason);
  if (reason == kWaitTapFailed) {
    // The first two failures in a row show Waiting, the third and later ones Failed; the thread
    // keeps retrying either way.
    status = static_cast<std::uint8_t>(failures <= 2 ? TapStatus::Waiting : TapStatus::Failed);
  }
  handle.status_.store(status);
  for (int i = 0; i < 10; ++i) {
    if (handle.shutdown_.load()) return false;
    handle.clock_->sleep_for(100ms);
  }
  return true;
}

// Whether the tap just installed is already the wrong one: a change or a shutdown that came
// while it was being installed found no run loop to stop.
bool install_outdated(const TapHandle& handle) {
  if (handle.shutdown_.load()) return true;
  const TapMode mode = required_tap_mode(handle);
  return mode == TapMode::InputMonitoringMissing ||
         (mode == TapMode::Consuming) != handle.consuming_.load();
}

void key_tap_thread(std::shared_ptr<TapHandle> handle, CommandSender commands) {
  base::set_thread_name("talvo-quorl-keytap");
  os::desktop().key_stream.set_current_thread_user_interactive();
  {
    // Declared outside the loop because the taps hold its address, and inside this block so that
    // it is destroyed before finished_ is set.
    TapCallbackState state(handle, std::move(commands));
    int failures = 0;
    // Limits the log to one line for a series of waits; it is cleared once a tap has run.
    bool series_logged = false;
    while (!handle->shutdown_.load()) {
      const TapMode mode = required_tap_mode(*handle);
      if (mode == TapMode::InputMonitoringMissing) {
        if (!series_logged) {
          TQ_INFO(kTarget, "Input Monitoring not granted; holding off installing the event tap");
        }
        if (!wait_before_retry(*handle, kWaitInputMonitoring, failures)) break;
        series_logged = true;
        continue;
      }
      // A listen-only tap skips this check and goes ahead with Input Monitoring alone.
      if (mode == TapMode::Consuming && !os::desktop().permissions.accessibility_trusted()) {
        if (!series_logged) {
          TQ_INFO(kTarget, "Accessibility not granted; holding off installing the event tap");
        }
        if (!wait_before_retry(*handle, kWaitAccessibility, failures)) break;
        series_logged = true;
        continue;
      }

      const os::TapOptions options =
          mode == TapMode::Consuming ? os::TapOptions::Filtering : os::TapOptions::ListenOnly;
      os::EventTapPort* port = os::desktop().key_stream.create_tap(
          os::TapLocation::Hid, options, os::kKeyboardEventMask, &tap_callback_entry, &state);
      // Second try at session level, with the same callback and state, when the HID level refuses.
      if (!port) {
        port = os::desktop().key_stream.create_tap(
            os::TapLocation::Session, options, os::kKeyboardEventMask, &tap_callback_entry, &state);
      }
      if (!port) {
        if (!series_logged) {
          TQ_WARN(kTarget, "CGEventTapCreate failed with permission present; waiting to retry");
        }
        if (!wait_before_retry(*handle, kWaitTapFailed, failures)) break;
        series_logged = true;
        continue;
      }
      os::RunLoopSource* source = os::desktop().key_stream.create_run_loop_source(port);
      if (!source) {
        TQ_WARN(kTarget, "CFMachPortCreateRunLoopSource failed; waiting to retry");
        // The teardown further down is not reached from here, so the port has to be released on
        // the spot.
        os::desktop().key_stream.invalidate_tap(port);
        os::desktop().key_stream.release_tap(port);
        if (!wait_before_retry(*handle, kWaitTapFailed, failures)) break;
        continue;
      }

      state.tap = port;
      state.timeouts.clear();
      handle->suspended_.store(false);
      // Set before the run loop is published, so a reevaluate that finds the loop compares against
      // the mode of this tap.
      handle->consuming_.store(mode == TapMode::Consuming);
      publish_tap_port(port);
      os::RunLoop* loop = os::desktop().key_stream.current_run_loop();
      handle->run_loop_.store(loop);
      os::desktop().key_stream.add_run_loop_source(loop, source);
      os::desktop().key_stream.enable_tap(port, true);
      handle->status_.store(static_cast<std::uint8_t>(TapStatus::Installed));
      failures = 0;
      TQ_INFO(kTarget, std::string("event tap installed (") +
                           (mode == TapMode::Consuming ? "consuming" : "listen-only") + ")");

      // Blocks until another thread stops the loop. The check catches a change made before the
      // loop was published, which had nothing to stop.
      if (!install_outdated(*handle)) os::desktop().key_stream.run_run_loop();

      // Withdrawn first, so that later calls from other threads no longer find a loop or port that
      // is being torn down.
      handle->run_loop_.store(nullptr);
      publish_tap_port(nullptr);
      state.tap = nullptr;
      os::desktop().key_stream.enable_tap(port, false);
      os::desktop().key_stream.invalidate_tap(port);
      os::desktop().key_stream.release_run_loop_source(source);
      os::desktop().key_stream.release_tap(port);
      if (handle->shutdown_.load()) {
        TQ_INFO(kTarget, "event tap torn down for shutdown");
        break;
      }
      // Keys released between two taps go unseen, so the next tap starts without remembered keys.
      state.matcher.reset();
      series_logged = false;
    }
  }
  // After the callback state (and its command sender) is gone.
  handle->finished_.store(true);
  // Comes after finished_ is set, so a clock whose wait_for sleeps until woken finds the condition
  // true.
  handle->clock_->wake();
}

}  // namespace tq::platform
