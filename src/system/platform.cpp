#include "system/platform.h"

#include <fcntl.h>
#include <sys/file.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "account/updater.h"
#include "base/env.h"
#include "base/log.h"
#include "base/main_thread.h"
#include "base/thread_name.h"
#include "os/app.h"
#include "os/bundle.h"
#include "os/desktop.h"
#include "os/event_tap.h"
#include "os/fn_key.h"
#include "os/links.h"
#include "os/login_items.h"
#include "os/permissions.h"
#include "os/privacy.h"
#include "os/sound_output.h"
#include "os/workspace.h"

namespace tq::platform {
namespace {
constexpr const char* kTarget = "talvo_quorl_client::platform";
std::atomic<os::EventTapPort*> g_tap_port{nullptr};
// The write end of the live hand-off's pipe, else -1.
std::atomic<int> g_signal_pipe{-1};
// The signal handed to the main loop; a second one is not waited for.
std::atomic<int> g_signal_handed{0};

// Async-signal-safe. Inside the handler the signal is blocked, so it arrives as the handler
// returns; elsewhere at once.
void end_by_default_action(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

// Only async-signal-safe work: one atomic exchange (so only the first signal touches the port),
// atomic stores inside the port, then one byte to the main loop's watcher, or the default action
// and the signal again.
void tap_signal_handler(int sig) {
  if (os::EventTapPort* port = g_tap_port.exchange(nullptr)) {
    os::desktop().key_stream.disable_tap(port);
    os::desktop().key_stream.invalidate_tap(port);
  }
  const int pipe = g_signal_pipe.load();
  if (pipe >= 0 && g_signal_handed.exchange(sig) == 0) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(sig);
    const bool handed = ::write(pipe, &byte, 1) == 1;
    errno = saved;
    if (handed) return;
  }
  end_by_default_action(sig);
}

std::string signal_name(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
  }
  return "signal " + std::to_string(sig);
}

// The main-thread test of the AppKit operations: elsewhere a warning, and nothing is done.
bool on_main_thread(std::string_view operation) {
  if (base::is_main_thread()) return true;
  TQ_WARN(kTarget, std::string(operation) + " must run on the main thread");
  return false;
}

}  // namespace

std::optional<std::vector<base::UniqueFd>> acquire_single_instance_lock_in(
    const std::filesystem::path& dir) {
  std::vector<base::UniqueFd> fds;
  for (const char* name : {"talvo-quorl.lock", "talvo-client.lock"}) {
    std::filesystem::path path = dir / name;
    auto fd = base::open_no_follow(path, O_RDWR | O_CREAT, 0666);
    if (!fd) {
      TQ_WARN(kTarget, "cannot open lock file", {{"path", path.string()}, {"error", fd.error()}});
      return std::nullopt;
    }
    if (::flock(fd.value().get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    fds.push_back(std::move(fd.value()));
  }
  return fds;
}

std::optional<std::vector<base::UniqueFd>> acquire_single_instance_lock() {
  auto dir = base::own_temp_dir();
  if (!dir) {
    TQ_ERROR(kTarget, "no folder of this user's own for the lock files: " + dir.error());
    return std::nullopt;
  }
  return acquire_single_instance_lock_in(dir.value());
}

void publish_tap_port(os::EventTapPort* port) { g_tap_port.store(port); }

os::EventTapPort* take_tap_port() { return g_tap_port.exchange(nullptr); }

void install_tap_signal_teardown() {
  struct sigaction sa {};
  sa.sa_handler = tap_signal_handler;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

struct SignalHandOff::Watch {
  std::mutex mutex;
  bool active = true;
  base::Executor* executor = nullptr;
  std::function<void()> before_end;
  std::function<void()> rescue;
  base::Duration bound{};
  base::UniqueFd read_end;
  // Set once what is held is being written: it is written once, whichever way the end came.
  std::atomic<bool> ending{false};
};

namespace {

// The byte that tells the watcher the hand-off ended; signal numbers are never 0.
constexpr unsigned char kHandOffEnded = 0;
// The byte that tells it the display is gone; no signal has this number.
constexpr unsigned char kDisplayLost = 0xff;

// The live hand-off, for the display's loss and for an exit() that another library calls.
std::mutex g_watch_mutex;
std::shared_ptr<SignalHandOff::Watch> g_watch;

std::shared_ptr<SignalHandOff::Watch> live_watch() {
  std::lock_guard lock(g_watch_mutex);
  return g_watch;
}

// A display's loss ends the program as Xlib's own handler does, with status 1, but without
// running the exit handlers of libraries whose threads are still running.
[[noreturn]] void end_after_display_loss() { ::_exit(1); }

std::string end_name(unsigned char byte) {
  return byte == kDisplayLost ? std::string("the display's loss") : signal_name(byte);
}

// On the main thread, at most once per run: what is held is written. False when the watcher
// took the writing over, or it was begun before.
bool write_before_end(SignalHandOff::Watch& watch, unsigned char byte) {
  if (watch.ending.exchange(true)) return false;
  TQ_INFO(kTarget, "ending on " + end_name(byte) + " once what is held is written");
  if (watch.before_end) watch.before_end();
  return true;
}

std::string milliseconds_text(base::Duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

// On the watcher's thread, when the main thread has not begun the writing by half the bound:
// the rescue runs on a thread of its own, so that one stuck in its turn (a history file another
// program holds) cannot hold the end past the bound. True when it ran to its end in time.
bool rescue_before_end(const std::shared_ptr<SignalHandOff::Watch>& watch, unsigned char byte,
                       std::chrono::steady_clock::time_point deadline) {
  if (!watch->rescue || watch->ending.exchange(true)) return false;
  TQ_WARN(kTarget, end_name(byte) + ": the main thread did not answer within " +
                       milliseconds_text(watch->bound / 2) +
                       "; what it left on disk is written from the signal's thread");
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  try {
    std::thread([watch, done] {
      base::set_thread_name("talvo-quorl-rescue");
      watch->rescue();
      std::lock_guard lock(done->mutex);
      done->done = true;
      done->changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  std::unique_lock lock(done->mutex);
  return done->changed.wait_until(lock, deadline, [&] { return done->done; });
}

[[noreturn]] void end_by(unsigned char byte) {
  if (byte == kDisplayLost) end_after_display_loss();
  end_by_default_action(byte);
  // The signal's default action ends the process before this.
  ::_exit(128 + byte);
}

// On a thread of its own, so that a main thread that does not answer cannot keep the process
// alive.
void watch_signals(const std::shared_ptr<SignalHandOff::Watch>& watch) {
  base::set_thread_name("talvo-quorl-signal");
  unsigned char byte = kHandOffEnded;
  for (;;) {
    const ssize_t n = ::read(watch->read_end.get(), &byte, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
  if (byte == kHandOffEnded) return;
  const auto signalled = std::chrono::steady_clock::now();
  const auto deadline = signalled + watch->bound;
  {
    std::lock_guard lock(watch->mutex);
    if (!watch->active) end_by(byte);
    watch->executor->post([watch, byte] {
      if (write_before_end(*watch, byte)) end_by(byte);
      // The watcher took the writing over and ends the process once it is done.
      for (;;) ::pause();
    });
  }
  std::this_thread::sleep_until(signalled + watch->bound / 2);
  if (rescue_before_end(watch, byte, deadline)) end_by(byte);
  std::this_thread::sleep_until(deadline);
  TQ_WARN(kTarget, end_name(byte) + ": the main thread did not end the program within " +
                       milliseconds_text(watch->bound) + "; ending it now");
  end_by(byte);
}

// An exit() while the hand-off lives is a library ending the program under it (Qt's xcb
// platform when its display connection breaks): on the main thread what is held is written
// first. Elsewhere nothing can be: the main thread is not ours to use from there.
void write_before_exit() {
  if (!base::is_main_thread()) return;
  if (std::shared_ptr<SignalHandOff::Watch> watch = live_watch()) {
    {
      std::lock_guard lock(watch->mutex);
      if (!watch->active) return;
    }
    write_before_end(*watch, kDisplayLost);
  }
}

}  // namespace

SignalHandOff::SignalHandOff(base::Executor& executor, std::function<void()> before_end,
                             base::Duration bound, std::function<void()> rescue)
    : watch_(std::make_shared<Watch>()) {
  watch_->executor = &executor;
  watch_->before_end = std::move(before_end);
  watch_->rescue = std::move(rescue);
  watch_->bound = bound;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    TQ_WARN(kTarget, "signals end the program at once: no pipe to the main loop: " +
                         base::errno_text(errno));
    return;
  }
  watch_->read_end = base::UniqueFd(ends[0]);
  try {
    std::thread(watch_signals, watch_).detach();
  } catch (const std::system_error& e) {
    TQ_WARN(kTarget,
            std::string("signals end the program at once: no watcher thread: ") + e.what());
    ::close(ends[1]);
    return;
  }
  static const bool exit_hook = std::atexit(write_before_exit) == 0;
  (void)exit_hook;
  {
    std::lock_guard lock(g_watch_mutex);
    g_watch = watch_;
  }
  g_signal_handed.store(0);
  g_signal_pipe.store(ends[1]);
  install_tap_signal_teardown();
}

SignalHandOff::~SignalHandOff() {
  const int pipe = g_signal_pipe.exchange(-1);
  {
    std::lock_guard lock(g_watch_mutex);
    if (g_watch == watch_) g_watch.reset();
  }
  {
    std::lock_guard lock(watch_->mutex);
    watch_->active = false;
  }
  // The write end stays open: a handler that read it just before may still write to it, and a
  // closed number could meanwhile belong to another file.
  // Nothing to do where the pipe is full: the watcher has a word to read already. (A void cast
  // does not quiet the fortified library's unused-result warning; the test does.)
  if (pipe >= 0 && ::write(pipe, &kHandOffEnded, 1) < 0) {
  }
}

void display_lost() {
  std::shared_ptr<SignalHandOff::Watch> watch = live_watch();
  bool active = false;
  if (watch) {
    std::lock_guard lock(watch->mutex);
    active = watch->active;
  }
  if (!active) {
    TQ_ERROR(kTarget, "the display is gone; ending");
    end_after_display_loss();
  }
  if (base::is_main_thread()) {
    // The main loop cannot be waited for from inside itself.
    write_before_end(*watch, kDisplayLost);
    end_after_display_loss();
  }
  const int pipe = g_signal_pipe.load();
  if (pipe >= 0 && g_signal_handed.exchange(kDisplayLost) == 0) {
    if (::write(pipe, &kDisplayLost, 1) < 0) {
    }
  }
  // This thread's connection is gone for good; the watcher ends the program.
  for (;;) ::pause();
}

bool input_monitoring_granted() { return os::desktop().permissions.input_monitoring_granted(); }

void request_microphone_permission(AppCommand command, CommandSender commands) {
  os::desktop().microphone.request_access([command, commands = std::move(commands)](bool granted) {
    if (granted) (void)commands.send(command);
  });
}

void request_microphone_permission() {
  os::desktop().microphone.request_access([](bool) {});
}

MicrophoneStatus microphone_status() { return os::desktop().microphone.authorization_status(); }

void set_dock_visible(bool visible) {
  if (!on_main_thread("set_dock_visible")) return;
  os::desktop().activation.set_activation_policy(visible ? os::ActivationPolicy::Regular
                                                         : os::ActivationPolicy::Accessory);
}

void activate_app() {
  if (!on_main_thread("activate_app")) return;
  os::desktop().application.activate();
}

std::string bundle_identifier() { return std::string(updater::production_bundle_identifier()); }

std::string dev_bundle_identifier() { return bundle_identifier() + ".dev"; }

bool probe_dev_build(const std::filesystem::path& executable) {
  return os::desktop().bundle.is_development_build(executable, dev_bundle_identifier());
}

bool is_dev_build() {
  static const bool dev = [] {
    auto exe = os::desktop().workspace.executable_path();
    return exe && probe_dev_build(exe.value());
  }();
  return dev;
}

std::string launch_agent_plist(const std::string& bundle_id, const std::string& executable) {
  return os::launch_agent_property_list({bundle_id, executable});
}

void set_launch_at_login(bool enabled) { set_launch_at_login(enabled, is_dev_build()); }

void set_launch_at_login(bool enabled, bool dev_build) {
  if (dev_build) return;
  if (!enabled) {
    os::desktop().login_items.unregister_item(bundle_identifier());
    return;
  }
  auto exe = os::desktop().workspace.executable_path();
  if (!exe) return;
  (void)os::desktop().login_items.register_item({bundle_identifier(), exe.value()});
}

std::uint8_t fn_emoji_suppressed() {
  const std::optional<long long> usage = os::desktop().fn_key.usage();
  if (!usage) return 2;
  return *usage == 0 ? 1 : 0;
}

bool set_fn_emoji_suppressed(bool suppressed) {
  return os::desktop().fn_key.set_usage(suppressed ? 0 : 2);
}

void ensure_fn_emoji_suppressed(bool any_trigger_uses_fn) {
  if (any_trigger_uses_fn && fn_emoji_suppressed() != 1) (void)set_fn_emoji_suppressed(true);
}

void set_system_output_muted(bool muted) { os::desktop().sound_output.set_muted(muted); }

std::optional<std::string> app_name_for_pid(std::optional<int> pid) {
  if (!pid) return std::nullopt;
  auto app = os::desktop().workspace.running_application(*pid);
  if (!app) return std::nullopt;
  return app->localized_name;
}

std::optional<std::string> bundle_id_for_pid(std::optional<int> pid) {
  if (!pid) return std::nullopt;
  auto app = os::desktop().workspace.running_application(*pid);
  if (!app) return std::nullopt;
  return app->bundle_identifier;
}

std::optional<std::pair<std::optional<std::string>, int>> frontmost_external_app() {
  auto app = os::desktop().workspace.frontmost_application();
  if (!app || app->pid == os::desktop().workspace.own_pid() ||
      app->activation_policy != os::ActivationPolicy::Regular) {
    return std::nullopt;
  }
  return std::make_pair(app->bundle_identifier, app->pid);
}

void position_window_bottom_center(os::WindowFrame& window, double margin) {
  if (!base::is_main_thread()) return;
  auto visible = os::desktop().workspace.main_screen_visible_frame();
  if (!visible) return;
  const double width = window.frame().width;
  window.set_frame_origin(std::round(visible->x + (visible->width - width) / 2),
                          std::round(visible->y + margin));
}

void open_url(const std::string& url) { os::desktop().links.open(url); }

base::Result<std::unique_ptr<os::ChildProcess>, std::string> play_wav(
    const std::filesystem::path& path) {
  return os::desktop().sound_output.play_file(path);
}

}  // namespace tq::platform
