// The program's own standing on the X11 desktop: its windows hidden and shown by the taskbar's
// rule, the links handed to it, its end, the languages and fonts of the session, and what it has
// no counterpart for here (a bundle's information file, an update framework, the Mac's key
// stream without the key listener start-up gives it).

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "os/linux/program_windows.h"
#include "os/linux/tray_icon.h"
#include "os/x11/parts.h"

namespace tq::os::x11 {
namespace {

struct Standing {
  std::mutex mutex;
  bool hidden = false;
  OpenUrlsHandler open_urls;
  std::deque<std::vector<std::string>> held_urls;
  std::optional<Appearance> appearance;
  ActivationPolicy policy = ActivationPolicy::Regular;
};

Standing& standing() {
  static auto* s = new Standing();
  return *s;
}

// The windows themselves are Qt's, outside the lock: hiding and showing them runs their event
// handlers, which may ask again.
void hide() {
  {
    std::lock_guard lock(standing().mutex);
    standing().hidden = true;
  }
  linux_desktop::hide_program_windows();
}

void unhide() {
  {
    std::lock_guard lock(standing().mutex);
    if (!standing().hidden) return;
    standing().hidden = false;
  }
  linux_desktop::show_program_windows();
}

bool hidden() {
  std::lock_guard lock(standing().mutex);
  return standing().hidden;
}

// A window manager gives the focus to the window the person clicks; the program only comes back
// from hiding.
void activate() { unhide(); }

void set_open_urls_handler(OpenUrlsHandler handler) {
  std::deque<std::vector<std::string>> held;
  {
    std::lock_guard lock(standing().mutex);
    standing().open_urls = handler;
    if (handler) held.swap(standing().held_urls);
  }
  for (auto& batch : held) handler(std::move(batch));
}

void terminate() { linux_desktop::quit_event_loop(); }

void set_appearance(std::optional<Appearance> appearance) {
  std::lock_guard lock(standing().mutex);
  standing().appearance = appearance;
}

std::optional<Appearance> appearance() {
  std::lock_guard lock(standing().mutex);
  return standing().appearance;
}

// No framework in the build: updates stay disabled.
bool no_update_framework(const std::filesystem::path&) { return false; }
std::unique_ptr<UpdateFrameworkBundle> no_update_bundle(const std::filesystem::path&) {
  return nullptr;
}

// Without the key listener start-up hands in, the desktop refuses taps and hot keys.
EventTapPort* refuse_tap(TapLocation, TapOptions, std::uint64_t, TapCallback, void*) {
  return nullptr;
}
void no_tap(EventTapPort*) {}
void no_tap_enable(EventTapPort*, bool) {}
void no_tap_signal_safe(EventTapPort*) noexcept {}
RunLoopSource* no_source(EventTapPort*) { return nullptr; }
void no_source_release(RunLoopSource*) {}
RunLoop* no_run_loop() { return nullptr; }
void no_run_loop_source(RunLoop*, RunLoopSource*) {}
void no_run() {}
void no_stop(RunLoop*) {}
void no_post(const KeyEvent&) {}
void no_priority() {}
// Every key of the display reaches its key listener, whichever window has the focus.
bool display_keys_readable() { return true; }
base::Result<std::unique_ptr<GlobalHotKeyManager>, std::string> refuse_hot_keys() {
  return base::err(std::string("no hot keys on this desktop without its key listener"));
}
std::unique_ptr<HotKeyEventReceiver> no_hot_key_events() { return nullptr; }

}  // namespace

void deliver_open_urls(std::vector<std::string> urls) {
  OpenUrlsHandler handler;
  {
    std::lock_guard lock(standing().mutex);
    if (!standing().open_urls) {
      standing().held_urls.push_back(std::move(urls));
      return;
    }
    handler = standing().open_urls;
  }
  handler(std::move(urls));
}

void record_activation_policy(ActivationPolicy policy) {
  std::lock_guard lock(standing().mutex);
  standing().policy = policy;
}

ActivationPolicy activation_policy() {
  std::lock_guard lock(standing().mutex);
  return standing().policy;
}

ApplicationPart application_part() {
  return {
      .activate = &activate,
      .hide = &hide,
      .unhide = &unhide,
      .hidden = &hidden,
      .set_open_urls_handler = &set_open_urls_handler,
      .terminate = &terminate,
      .set_appearance = &set_appearance,
      .appearance = &appearance,
  };
}

UpdateFrameworkPart update_framework_part() { return {&no_update_framework, &no_update_bundle}; }

KeyStreamPart refusing_key_stream() {
  return {
      .create_tap = &refuse_tap,
      .enable_tap = &no_tap_enable,
      .release_tap = &no_tap,
      .disable_tap = &no_tap_signal_safe,
      .invalidate_tap = &no_tap_signal_safe,
      .create_run_loop_source = &no_source,
      .release_run_loop_source = &no_source_release,
      .current_run_loop = &no_run_loop,
      .add_run_loop_source = &no_run_loop_source,
      .run_run_loop = &no_run,
      .stop_run_loop = &no_stop,
      .post_key_event = &no_post,
      .set_current_thread_user_interactive = &no_priority,
      .reads_person_keys = &display_keys_readable,
  };
}

namespace {

std::vector<DesktopShortcut> no_desktop_shortcuts() { return {}; }

bool no_desktop_shortcuts_dialog(bool) { return false; }

}  // namespace

HotKeysPart refusing_hot_keys() {
  return {&refuse_hot_keys, &no_hot_key_events, &no_desktop_shortcuts,
          &no_desktop_shortcuts_dialog};
}

}  // namespace tq::os::x11
