#include "os/wayland/desktop.h"

#include <algorithm>

#include "os/wayland/parts.h"
#include "os/wayland/session.h"
#include "os/x11/desktop.h"

namespace tq::os::wayland {
namespace {

bool has(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The compositor keeps the keys: no client reads the person's keys or grabs one of them, and the
// program's own virtual keys would come back through XWayland's listener as the person's. The
// triggers come from the compositor's bindings instead.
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
bool no_person_keys() { return false; }
base::Result<std::unique_ptr<GlobalHotKeyManager>, std::string> refuse_hot_keys() {
  return base::err(std::string("no hot keys: the compositor's bindings give the triggers"));
}
std::unique_ptr<HotKeyEventReceiver> no_hot_key_events() { return nullptr; }

KeyStreamPart bindings_key_stream() {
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
      .reads_person_keys = &no_person_keys,
  };
}

}  // namespace

bool compositor_answers() { return compositor_live(); }

void connect_for_the_run() { open_session(); }

Desktop wayland_desktop(std::vector<std::string>* found, std::vector<std::string>* missing) {
  Desktop desktop = x11::real_desktop();
  desktop.name = "Wayland";
  // Only the protocols now: a run that hands its link to the running instance and ends opens no
  // session, so types nothing into the person's window.
  const bool open = note_protocols();
  const auto offered = open ? protocols_found() : std::vector<std::string>();
  if (found) *found = offered;
  if (missing) *missing = open ? protocols_missing() : std::vector<std::string>();
  // The trigger comes from the compositor's bindings: no key stream reads the person's keys.
  desktop.key_stream = bindings_key_stream();
  desktop.hot_keys = {&refuse_hot_keys, &no_hot_key_events};
  desktop.answered_by.key_stream = "none: the compositor's bindings";
  desktop.answered_by.hot_keys = "none: the compositor's bindings";
  if (has(offered, "zwp_virtual_keyboard_manager_v1")) {
    desktop.synthetic_events = synthetic_events_part();
    desktop.answered_by.synthetic_events = "Wayland virtual keyboard";
  } else {
    desktop.answered_by.synthetic_events = "X11 (XWayland windows only)";
  }
  if (has(offered, "zwlr_data_control_manager_v1") || has(offered, "ext_data_control_manager_v1")) {
    desktop.pasteboard = pasteboard_part();
    desktop.answered_by.pasteboard = "Wayland data-control";
  } else {
    desktop.answered_by.pasteboard = "X11 (XWayland windows only)";
  }
  if (has(offered, "zwlr_foreign_toplevel_manager_v1")) {
    desktop.workspace = workspace_part();
    desktop.answered_by.workspace = "Wayland foreign toplevels, X11 for the rest";
  } else {
    desktop.answered_by.workspace = "X11 (XWayland windows only)";
  }
  return desktop;
}

}  // namespace tq::os::wayland
