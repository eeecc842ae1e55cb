/*
 * Puts together the table of parts that stands for an X11 desktop, many of them groups of function
 * pointers, taken whole from sibling modules or filled here with single functions. Two parts are
 * adjusted on the way: the workspace gets its own terminal test, and the accessibility part is
 * built over the window system's one as its fallback. The window panel calls are stubs. No table
 * is stored, so each call of the public function builds a new one.
 */
#include "os/x11/desktop.h"

#include "os/x11/atspi_accessibility.h"
#include "os/x11/autostart.h"
#include "os/x11/counterparts.h"
#include "os/x11/folders.h"
#include "os/x11/parts.h"
#include "os/x11/permissions.h"
#include "os/x11/settings_panes.h"
#include "os/x11/sound.h"
#include "os/x11/taskbar.h"
#include "os/x11/url_scheme.h"

namespace tq::os::x11 {
namespace {

// The capsule's window is made a floating panel by the flags it opens with; there is nothing
// else to set, and nothing reads as set.
std::uint64_t no_style_mask(const WindowFrame&) { return 0; }
// Agrees with the 0 above: a caller that reads back after setting something sees no change.
bool not_a_panel(const WindowFrame&) { return false; }
// One template serves setters of different value types; the instance named in the table, such as
// nothing_to_set<bool>, has to match that field's signature.
template <typename Value>
void nothing_to_set(WindowFrame&, Value) {}

// The fields listed get a function that does nothing rather than a null pointer, so they can be
// called like those of a desktop that has such settings.
PanelsPart window_flags_panels() {
  return {
      .style_mask = &no_style_mask,
      .set_style_mask = &nothing_to_set<std::uint64_t>,
      .is_panel = &not_a_panel,
      .set_titlebar_separator_style = &nothing_to_set<int>,
      .set_becomes_key_only_if_needed = &nothing_to_set<bool>,
      .set_opaque = &nothing_to_set<bool>,
      .set_has_shadow = &nothing_to_set<bool>,
      .set_level = &nothing_to_set<int>,
      .set_hides_on_deactivate = &nothing_to_set<bool>,
      .set_movable = &nothing_to_set<bool>,
      .set_movable_by_window_background = &nothing_to_set<bool>,
      .set_excluded_from_windows_menu = &nothing_to_set<bool>,
      .set_collection_behavior = &nothing_to_set<std::uint64_t>,
  };
}

// Takes the shared workspace part and replaces only its terminal test, which here goes by window
// class.
WorkspacePart workspace_with_terminals() {
  WorkspacePart workspace = workspace_part();
  workspace.is_terminal = &is_terminal_window_class;
  return workspace;
}

}  // namespace

// `windows` is made first because the AT-SPI part takes its address as what to fall back on.
Desktop real_desktop() {
  // The applications on the accessibility bus answer for themselves; the window system answers
  // for the rest (xterm and most terminals), and for everything when there is no bus.
  const AccessibilityPart windows = accessibility_part();
  // Designated initialisers have to follow the order of the fields in Desktop, so a new part goes
  // in at its declared place. Groups in inner braces without names, like the six functions of
  // url_scheme, go by position. The strings in answered_by are not derived from the parts and need
  // changing by hand when a part does.
  return {
      .kind = Desktop::Kind::X11,
      .name = "X11",
      .pasteboard = pasteboard_part(),
      .synthetic_events = synthetic_events_part(),
      .workspace = workspace_with_terminals(),
      .accessibility = atspi_accessibility(&windows),
      .input_sources = input_sources_part(),
      .processes = processes_part(),
      .login_items = {&register_autostart_item, &unregister_autostart_item},
      .status_items = status_items_part(),
      .browser = browser_part(),
      .keychain = keychain_part(),
      .microphone = microphone_part(),
      .sound_output = {&set_output_muted_through_sound_server, &play_sound_file_with_hand_over},
      .settings_panes = {&open_desktop_settings_pane},
      .url_scheme = {&register_program_url_scheme, &program_url_scheme_routes_here,
                     &hand_links_to_running_instance, &set_program_bound_trigger_handler,
                     &reopen_running_instance, &set_program_reopen_handler},
      .activation = {&set_activation_policy_with_taskbar},
      .permissions = permissions_part(),
      .blocking_clock = machine_clock_part(),
      .machine = machine_part(),
      .appearance = appearance_part(),
      .words = words_part(),
      .folders = folders_part(),
      .links = {&open_link_with_xdg_open},
      .fn_key = fn_key_part(),
      .bundle = bundle_part(),
      .panels = window_flags_panels(),
      .key_stream = key_stream_part(),
      .hot_keys = hot_keys_part(),
      .application = application_part(),
      .languages = {&common::session_languages},
      .interface_font = {&common::inter_font_families},
      .update_framework = update_framework_part(),
      .answered_by =
          {
              .pasteboard = "X11",
              .synthetic_events = "X11",
              .workspace = "X11",
              .accessibility = "AT-SPI",
              .input_sources = "none: no switch on X11",
              .processes = "machine",
              .login_items = "XDG autostart",
              .status_items = "system tray",
              .browser = "xdg-open",
              .keychain = "Secret Service, else memory for the run",
              .microphone = "ALSA",
              .sound_output = "sound server",
              .settings_panes = "desktop settings",
              .url_scheme = "desktop entry",
              .activation = "taskbar",
              .permissions = "X11",
              .blocking_clock = "machine",
              .machine = "machine",
              .appearance = "desktop settings",
              .words = "X11",
              .folders = "XDG base directories",
              .links = "xdg-open",
              .fn_key = "none",
              .bundle = "none",
              .panels = "window flags",
              .key_stream = "XInput 2",
              .hot_keys = "XInput 2, grabbed",
              .application = "taskbar",
              .languages = "session locale",
              .interface_font = "Inter",
              .update_framework = "none: updates disabled",
          },
  };
}

}  // namespace tq::os::x11
