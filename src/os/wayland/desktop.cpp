#include "os/wayland/desktop.h"

#include <algorithm>

#include "os/portal/parts.h"
#include "os/wayland/kwin.h"
#include "os/wayland/mutter_session.h"
#include "os/wayland/parts.h"
#include "os/wayland/session.h"
#include "os/wayland/session_clipboard.h"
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

std::optional<RunningApplication> (*front_of_desktop)() = nullptr;

std::optional<std::string> front_window_class() {
  if (!front_of_desktop) return std::nullopt;
  auto front = front_of_desktop();
  if (!front) return std::nullopt;
  return front->bundle_identifier;
}

constexpr const char* kXWaylandOnly = "X11 (XWayland windows only)";

// A compositor without a virtual keyboard for clients (GNOME, KDE) leaves the keys and the
// triggers to the desktop portals where they are offered. A desktop's own road for the keys
// (mutter's session, KWin's fake input), where one answers, comes first: the portal's consent
// dialog is for the desktops that offer nothing else.
void use_portals(Desktop& desktop) {
  const portal::Offered offered = portal::offered();
  if (offered.remote_desktop && desktop.answered_by.synthetic_events == kXWaylandOnly) {
    front_of_desktop = desktop.workspace.frontmost_application;
    desktop.synthetic_events = portal::keys_part(front_window_class, session_chord_posted);
    desktop.permissions = portal::permissions_part(desktop.permissions);
    desktop.settings_panes = portal::settings_panes_part(desktop.settings_panes);
    desktop.answered_by.synthetic_events = "the RemoteDesktop portal";
    desktop.answered_by.permissions = "the RemoteDesktop portal's consent, the shortcuts' binding";
    // The clipboard goes with the keys' session, which can take it only from version 2.
    if (offered.clipboard && offered.remote_desktop >= 2 &&
        desktop.answered_by.pasteboard == kXWaylandOnly) {
      portal::set_clipboard_wanted(true);
      desktop.pasteboard = portal_pasteboard_part();
      desktop.answered_by.pasteboard = "the Clipboard portal, X11 until it is granted";
    }
  }
  if (offered.global_shortcuts) {
    portal::set_program_handler_setter(desktop.url_scheme.set_bound_trigger_handler);
    desktop.url_scheme.set_bound_trigger_handler = portal::set_bound_trigger_handler;
    desktop.hot_keys.desktop_shortcuts = portal::desktop_shortcuts;
    desktop.hot_keys.desktop_shortcuts_dialog = portal::desktop_shortcuts_dialog;
    desktop.answered_by.hot_keys = "the GlobalShortcuts portal and the compositor's bindings";
  }
  if (offered.remote_desktop || offered.global_shortcuts) portal::start(desktop.folders.data_dir());
}

TriggerBindings kde_shortcuts() { return TriggerBindings::KdeShortcuts; }

// What KWin keeps from a program whose desktop entry does not declare it.
std::string kwin_withheld() {
  std::string out;
  for (const auto& name : protocols_missing()) {
    if (name == kKwinFakeInput || name == kKwinWindowManagement)
      out += (out.empty() ? "" : ", ") + name;
  }
  return out;
}

void no_reopen() {}

}  // namespace

// Until the person consents (or where the desktop gives the session no clipboard) XWayland's
// clipboard serves, as it does without the portal.
PasteboardPart portal_pasteboard_part() {
  SelectionSession session;
  session.name = "the Clipboard portal";
  session.unavailable = portal::clipboard_unavailable;
  session.x11_while_unavailable = true;
  session.paste_began = portal::paste_began;
  session.paste_ended = portal::paste_ended;
  // The session is opened again by the portal's own rule: at once, or once the paste is over.
  session.reopen_for_write = no_reopen;
  session.selection_read = portal::selection_read;
  session.set_selection = portal::set_selection;
  session.selection_write = portal::selection_write;
  session.selection_write_done = portal::selection_write_done;
  session.set_events = [](const SelectionEvents& events) {
    portal::set_clipboard_events(events.owner_changed, events.transfer, events.reset);
  };
  session.after_events = portal::after_clipboard_events;
  return session_pasteboard_part(session);
}

bool compositor_answers() { return compositor_live(); }

void connect_for_the_run() { open_session(); }

Desktop wayland_desktop(std::vector<std::string>* found, std::vector<std::string>* missing) {
  Desktop desktop = x11::real_desktop();
  desktop.name = "Wayland";
  // Only the protocols now: a run that hands its link to the running instance and ends opens no
  // session, so types nothing into the person's window.
  const bool open = note_protocols();
  const auto offered = open ? protocols_found() : std::vector<std::string>();
  std::vector<std::string> found_all = offered;
  std::vector<std::string> missing_all = open ? protocols_missing() : std::vector<std::string>();
  // The trigger comes from the compositor's bindings: no key stream reads the person's keys.
  desktop.key_stream = bindings_key_stream();
  desktop.hot_keys.create_manager = &refuse_hot_keys;
  desktop.hot_keys.events = &no_hot_key_events;
  desktop.answered_by.key_stream = "none: the compositor's bindings";
  desktop.answered_by.hot_keys = "none: the compositor's bindings";
  if (open && compositor_is_kwin()) {
    desktop.name = "Wayland (KWin)";
    desktop.permissions.withheld_protocols = kwin_withheld;
    desktop.key_stream.trigger_bindings = kde_shortcuts;
  }
  if (has(offered, kKwinFakeInput)) {
    desktop.synthetic_events = kwin_synthetic_events_part();
    desktop.answered_by.synthetic_events = "KWin fake input";
  } else if (has(offered, "zwp_virtual_keyboard_manager_v1")) {
    desktop.synthetic_events = synthetic_events_part();
    desktop.answered_by.synthetic_events = "Wayland virtual keyboard";
  } else {
    desktop.answered_by.synthetic_events = kXWaylandOnly;
  }
  if (has(offered, "zwlr_data_control_manager_v1") || has(offered, "ext_data_control_manager_v1")) {
    desktop.pasteboard = pasteboard_part();
    desktop.answered_by.pasteboard = "Wayland data-control";
  } else {
    desktop.answered_by.pasteboard = kXWaylandOnly;
  }
  if (has(offered, "zwlr_foreign_toplevel_manager_v1")) {
    desktop.workspace = workspace_part();
    desktop.answered_by.workspace = "Wayland foreign toplevels, X11 for the rest";
  } else if (has(offered, kKwinWindowManagement)) {
    desktop.workspace = workspace_part();
    desktop.answered_by.workspace = "KWin window management, X11 for the rest";
  } else if (open && compositor_is_kwin()) {
    desktop.workspace = workspace_part();
    desktop.answered_by.workspace = "the accessibility bus, X11 for the rest";
  } else {
    desktop.answered_by.workspace = "X11 (XWayland windows only)";
  }
  // GNOME: mutter's remote-desktop session.
  mutter::apply(desktop, found_all, missing_all);
  // GNOME and KDE without a road of their own for the keys or the triggers: the portals.
  if (open && !has(offered, "zwp_virtual_keyboard_manager_v1")) use_portals(desktop);
  if (found) *found = found_all;
  if (missing) *missing = missing_all;
  return desktop;
}

}  // namespace tq::os::wayland
