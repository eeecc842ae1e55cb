/*
 * Builds the Desktop record for a Wayland session, choosing part by part between functions that
 * speak to the compositor, mutter's session or the portals, and the X11 desktop's parts that serve
 * through XWayland. The probed facts go through choose_roads, and small functions then turn each
 * road into one part or hand back the X11 part they were given. assembled_desktop combines the
 * results, and start_roads opens the sessions only after that. Functions put into a part carry no
 * state of their own, so the front-application getter and the text of what KWin withholds are kept
 * at file level and written during assembly.
 */
#include "os/wayland/desktop.h"

#include <optional>
#include <string>
#include <vector>

#include "os/portal/parts.h"
#include "os/wayland/kwin.h"
#include "os/wayland/mutter_session.h"
#include "os/wayland/parts.h"
#include "os/wayland/session.h"
#include "os/wayland/session_clipboard.h"
#include "os/x11/desktop.h"

namespace tq::os::wayland {
namespace {

// No tap, no run loop, no hot key: the compositor keeps the person's keys.
EventTapPort* refuse_tap(TapLocation, TapOptions, std::uint64_t, TapCallback, void*) {
  return nullptr;
}
// These functions ignore their arguments, so the null tap, source and run loop handed out here can
// be passed back to them without being dereferenced.
void no_tap(EventTapPort*) {}
void no_tap_enable(EventTapPort*, bool) {}
void no_tap_signal_safe(EventTapPort*) noexcept {}
RunLoopSource* no_source(EventTapPort*) { return nullptr; }
void no_source_release(RunLoopSource*) {}
RunLoop* no_run_loop() { return nullptr; }
void no_run_loop_source(RunLoop*, RunLoopSource*) {}
// Returns at once instead of blocking, since there is no loop to wait in; no_stop therefore has
// nothing to end.
void no_run() {}
void no_stop(RunLoop*) {}
void no_post(const KeyEvent&) {}
void no_priority() {}
bool no_person_keys() { return false; }
// The refusal is an error with a text, so the caller has a reason to show, while no_hot_key_events
// below answers with a plain null pointer.
base::Result<std::unique_ptr<GlobalHotKeyManager>, std::string> refuse_hot_keys() {
  return base::err(std::string("no hot keys: the compositor's bindings give the triggers"));
}
std::unique_ptr<HotKeyEventReceiver> no_hot_key_events() { return nullptr; }

// Stays null unless assembled_desktop picks the portal for the keys. It is a file-level pointer
// because front_window_class takes no argument through which the chosen workspace part could reach
// it.
std::optional<RunningApplication> (*front_of_desktop)() = nullptr;

// Gives none both when no getter was set and when the getter finds no application in front, so the
// caller cannot tell the two apart.
std::optional<std::string> front_window_class() {
  if (!front_of_desktop) return std::nullopt;
  auto front = front_of_desktop();
  if (!front) return std::nullopt;
  return front->bundle_identifier;
}

// A function rather than a value because trigger_bindings holds a function; kinds other than Kwin
// get compositor_configuration in its place.
TriggerBindings kde_shortcuts() { return TriggerBindings::KdeShortcuts; }

// The compositor keeps the keys: no client reads the person's keys or grabs one of them, and the
// program's own virtual keys would come back through XWayland's listener as the person's. The
// triggers come from the compositor's bindings instead, KDE's custom shortcuts on KWin.
KeyStreamPart bindings_key_stream(Desktop::Kind kind) {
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
      .trigger_bindings = kind == Desktop::Kind::Kwin ? &kde_shortcuts : &compositor_configuration,
  };
}

// The manager and its events are refused on either road, even where XWayland has its own. Only the
// two desktop_shortcuts entries depend on the road: the portal's on Portal, XWayland's otherwise.
HotKeysPart hot_keys_of(TriggersRoad road, const HotKeysPart& xwayland) {
  const bool portal = road == TriggersRoad::Portal;
  return {
      .create_manager = &refuse_hot_keys,
      .events = &no_hot_key_events,
      .desktop_shortcuts = portal ? &portal::desktop_shortcuts : xwayland.desktop_shortcuts,
      .desktop_shortcuts_dialog =
          portal ? &portal::desktop_shortcuts_dialog : xwayland.desktop_shortcuts_dialog,
  };
}

// The triggers the GlobalShortcuts portal binds reach the program where the trigger program's do.
UrlSchemePart url_scheme_of(TriggersRoad road, const UrlSchemePart& xwayland) {
  const bool portal = road == TriggersRoad::Portal;
  // The record has room for one setter, and on the Portal road that is the portal's. XWayland's
  // setter is therefore handed to the portal here, or it would drop out of the record with nothing
  // left to reach it.
  if (portal) portal::set_program_handler_setter(xwayland.set_bound_trigger_handler);
  return {
      .register_scheme = xwayland.register_scheme,
      .routes_here = xwayland.routes_here,
      .hand_to_running_instance = xwayland.hand_to_running_instance,
      .set_bound_trigger_handler =
          portal ? &portal::set_bound_trigger_handler : xwayland.set_bound_trigger_handler,
      .reopen_running_instance = xwayland.reopen_running_instance,
      .set_reopen_handler = xwayland.set_reopen_handler,
  };
}

// There is no default case, so a compiler that checks enum switches can point at a road added
// without an answer here. The roads that break fall through to XWayland's part.
SyntheticEventsPart keys_of(KeysRoad road, const SyntheticEventsPart& xwayland) {
  switch (road) {
    case KeysRoad::VirtualKeyboard:
      return synthetic_events_part();
    case KeysRoad::KwinFakeInput:
      return kwin_synthetic_events_part();
    case KeysRoad::MutterSession:
      return mutter::synthetic_events_part();
    case KeysRoad::Portal:
      // Takes functions, not values, so the window in front can be looked up at the time of
      // typing. Until front_of_desktop is set, front_window_class answers none.
      return portal::keys_part(front_window_class, session_chord_posted);
    case KeysRoad::XTest:
    case KeysRoad::XWaylandOnly:
      break;
  }
  return xwayland;
}

// Not a pure choice: the Portal case also tells the portal that a clipboard is wanted. It must run
// before portal::start, an order wayland_desktop keeps by assembling the record before it starts
// the roads.
PasteboardPart clipboard_of(ClipboardRoad road, const PasteboardPart& xwayland) {
  switch (road) {
    case ClipboardRoad::DataControl:
      return pasteboard_part();
    case ClipboardRoad::MutterSession:
      return mutter::pasteboard_part();
    case ClipboardRoad::Portal:
      // The portal's session asks for the clipboard before its start.
      portal::set_clipboard_wanted(true);
      return portal_pasteboard_part();
    case ClipboardRoad::X11:
    case ClipboardRoad::XWaylandOnly:
      break;
  }
  return xwayland;
}

// Three roads share one workspace_part, so the choice among them is not made here; in the finished
// record they differ only through the text in answered_by.
WorkspacePart front_of(FrontRoad road, const WorkspacePart& xwayland) {
  switch (road) {
    case FrontRoad::ForeignToplevels:
    case FrontRoad::KwinWindowManagement:
    case FrontRoad::AccessibilityBus:
      return workspace_part();
    case FrontRoad::MutterSession:
      return mutter::workspace_part();
    case FrontRoad::X11:
    case FrontRoad::XWaylandOnly:
      break;
  }
  return xwayland;
}

// What KWin keeps from a program whose desktop entry does not declare it, as the roads found it.
std::string& kwin_withheld_text() {
  // Allocated on first use and never freed, so the text can still be read while other static
  // objects are being destroyed at exit.
  static auto* text = new std::string();
  return *text;
}
std::string kwin_withheld() { return kwin_withheld_text(); }

// Copies the X11 permissions and replaces at most one entry. With a non-empty roads.withheld,
// withheld_protocols becomes kwin_withheld; with an empty one, the X11 function stays.
PermissionsPart xwayland_permissions(const PermissionsPart& x11, bool withheld) {
  return {
      .accessibility_trusted = x11.accessibility_trusted,
      .accessibility_trusted_with_prompt = x11.accessibility_trusted_with_prompt,
      .input_monitoring_granted = x11.input_monitoring_granted,
      .request_input_monitoring = x11.request_input_monitoring,
      .applications_readable = x11.applications_readable,
      .make_applications_readable = x11.make_applications_readable,
      .withheld_protocols = withheld ? &kwin_withheld : x11.withheld_protocols,
  };
}

// The record passed in has already been through xwayland_permissions, so mutter's and the portal's
// versions are built on top of KWin's withheld text, not on the bare X11 part.
PermissionsPart permissions_of(PermissionsRoad road, const PermissionsPart& xwayland) {
  switch (road) {
    case PermissionsRoad::MutterSession:
      return mutter::permissions_part(xwayland);
    case PermissionsRoad::Portal:
      return portal::permissions_part(xwayland);
    case PermissionsRoad::X11:
      break;
  }
  return xwayland;
}

void no_reopen() {}

}  // namespace

// Until the person consents (or where the desktop gives the session no clipboard) XWayland's
// clipboard serves, as it does without the portal.
PasteboardPart portal_pasteboard_part() {
  return session_pasteboard_part({
      .name = "the Clipboard portal",
      .unavailable = portal::clipboard_unavailable,
      .x11_while_unavailable = true,
      .paste_began = portal::paste_began,
      .paste_ended = portal::paste_ended,
      // The session is opened again by the portal's own rule: at once, or once the paste is over.
      .reopen_for_write = no_reopen,
      .selection_read = portal::selection_read,
      .set_selection = portal::set_selection,
      .selection_write = portal::selection_write,
      .selection_write_done = portal::selection_write_done,
      .set_events =
          [](const SelectionEvents& events) {
            // The session clipboard passes its callbacks as one struct and the portal takes them
            // one by one, so they are unpacked here; their order must match the portal's
            // parameters.
            portal::set_clipboard_events(events.owner_changed, events.transfer, events.reset);
          },
      .after_events = portal::after_clipboard_events,
  });
}

bool compositor_answers() { return compositor_live(); }

void connect_for_the_run() { open_session(); }

// note_protocols comes first, because the lists and the KWin test are consulted only once it has
// succeeded.
DesktopFacts probed_facts() {
  // Only the protocols now: a run that hands its link to the running instance and ends opens no
  // session, so types nothing into the person's window.
  const bool read = note_protocols();
  // After a failed read both lists are empty and kwin is false; globals_read tells that apart from
  // a compositor that answered but offered nothing. mutter and the portals are given as functions,
  // so this function does not ask them itself.
  return {
      .wayland = true,
      .globals_read = read,
      .found = read ? protocols_found() : std::vector<std::string>(),
      .missing = read ? protocols_missing() : std::vector<std::string>(),
      .kwin = read && compositor_is_kwin(),
      .mutter_offered = &mutter::offered,
      .portals =
          [] {
            // Asked once and then copied, so the three versions come from the same answer.
            const portal::Offered offered = portal::offered();
            return PortalVersions{.remote_desktop = offered.remote_desktop,
                                  .global_shortcuts = offered.global_shortcuts,
                                  .clipboard = offered.clipboard};
          },
  };
}

Desktop assembled_desktop(const Roads& roads) {
  // What no road of the compositor's answers is the X11 desktop's, on XWayland.
  const Desktop x11 = x11::real_desktop();
  // Overwritten at each assembly, also with an empty text, so the record assembled last decides
  // what kwin_withheld answers.
  kwin_withheld_text() = roads.withheld;
  // Built before the keys, since the portal's typing needs this part's frontmost_application. It
  // is the getter of the chosen front road, which may itself be X11's.
  const WorkspacePart workspace = front_of(roads.front.road, x11.workspace);
  // The paste chord a terminal expects, by the window in front.
  if (roads.keys.road == KeysRoad::Portal) front_of_desktop = workspace.frontmost_application;
  const SyntheticEventsPart keys = keys_of(roads.keys.road, x11.synthetic_events);
  const bool portal_permissions = roads.permissions.road == PermissionsRoad::Portal;
  const PermissionsPart permissions = permissions_of(
      roads.permissions.road, xwayland_permissions(x11.permissions, !roads.withheld.empty()));
  // The panes have no road of their own and follow the permissions road.
  const SettingsPanesPart panes =
      portal_permissions ? portal::settings_panes_part(x11.settings_panes) : x11.settings_panes;
  const PasteboardPart pasteboard = clipboard_of(roads.clipboard.road, x11.pasteboard);
  // The words depend on the kind of desktop, not on a road, so they are mutter's even if its other
  // parts fall back to XWayland.
  const bool mutter_words = roads.kind == Desktop::Kind::Mutter;
  const auto& x = x11.answered_by;
  return {
      .kind = roads.kind,
      .name = std::string(desktop_name(roads.kind)),
      .pasteboard = pasteboard,
      .synthetic_events = keys,
      .workspace = workspace,
      .accessibility = x11.accessibility,
      .input_sources = x11.input_sources,
      .processes = x11.processes,
      .login_items = x11.login_items,
      .status_items = x11.status_items,
      .browser = x11.browser,
      .keychain = x11.keychain,
      .microphone = x11.microphone,
      .sound_output = x11.sound_output,
      .settings_panes = panes,
      .url_scheme = url_scheme_of(roads.triggers.road, x11.url_scheme),
      .activation = x11.activation,
      .permissions = permissions,
      .blocking_clock = x11.blocking_clock,
      .machine = x11.machine,
      .appearance = x11.appearance,
      .words = mutter_words ? mutter::words_part() : x11.words,
      .folders = x11.folders,
      .links = x11.links,
      .fn_key = x11.fn_key,
      .bundle = x11.bundle,
      .panels = x11.panels,
      .key_stream = bindings_key_stream(roads.kind),
      .hot_keys = hot_keys_of(roads.triggers.road, x11.hot_keys),
      .application = x11.application,
      .languages = x11.languages,
      .interface_font = x11.interface_font,
      .update_framework = x11.update_framework,
      .answered_by =
          {
              .pasteboard = std::string(answered_by(roads.clipboard.road)),
              .synthetic_events = std::string(answered_by(roads.keys.road)),
              .workspace = std::string(answered_by(roads.front.road)),
              .accessibility = std::string(answered_by(roads.accessibility.road)),
              .input_sources = x.input_sources,
              .processes = x.processes,
              .login_items = x.login_items,
              .status_items = x.status_items,
              .browser = x.browser,
              .keychain = x.keychain,
              .microphone = x.microphone,
              .sound_output = x.sound_output,
              .settings_panes = x.settings_panes,
              .url_scheme = x.url_scheme,
              .activation = x.activation,
              .permissions = std::string(answered_by(roads.permissions.road)),
              .blocking_clock = x.blocking_clock,
              .machine = x.machine,
              .appearance = x.appearance,
              .words = x.words,
              .folders = x.folders,
              .links = x.links,
              .fn_key = x.fn_key,
              .bundle = x.bundle,
              .panels = x.panels,
              .key_stream = std::string(key_stream_answered_by(roads.triggers.road)),
              .hot_keys = std::string(hot_keys_answered_by(roads.triggers.road)),
              .application = x.application,
              .languages = x.languages,
              .interface_font = x.interface_font,
              .update_framework = x.update_framework,
          },
  };
}

// Expects the desktop assembled from the same roads: the clipboard wish is recorded by then, and
// the portal's data directory is read from its folders. The two starts are independent: mutter's
// follows the desktop's kind alone, the portals' follows portals_started, and both may run.
void start_roads(const Roads& roads, const Desktop& desktop) {
  // The session's clipboard listens before the session opens: mutter tells the selection of the
  // moment as the clipboard is enabled.
  if (roads.kind == Desktop::Kind::Mutter) mutter::start();
  if (roads.portals_started) portal::start(desktop.folders.data_dir());
}

Desktop wayland_desktop(std::vector<std::string>* found, std::vector<std::string>* missing,
                        std::string* reasons) {
  const Roads roads = choose_roads(probed_facts());
  Desktop desktop = assembled_desktop(roads);
  start_roads(roads, desktop);
  // Each of the three outputs may be null and is then skipped. The lists are taken from the chosen
  // roads, not from the probed facts.
  if (found) *found = roads.found;
  if (missing) *missing = roads.missing;
  if (reasons) *reasons = roads_line(roads);
  return desktop;
}

}  // namespace tq::os::wayland
