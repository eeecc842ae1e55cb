#include <algorithm>

#include "os/wayland/mutter_session.h"
#include "os/x11/parts.h"

namespace tq::os::wayland::mutter {
namespace {

// The session is what lets the program's keys out here: refused, it is the trust that is missing.
bool trusted() { return !refused(); }

// GNOME's own words: its custom shortcuts, and why the keys cannot go out while mutter refuses.
std::string_view text_key(std::string_view key) {
  if (key == "settings.shortcuts_desktop") return "settings.shortcuts_desktop_gnome";
  if (key == "onboarding.ax_desc" && refused()) return "onboarding.ax_desc_gnome_refused";
  return x11::words_part().text_key(key);
}

}  // namespace

PasteboardPart pasteboard_part() {
  SelectionSession session;
  session.name = "mutter";
  session.unavailable = unavailable;
  session.paste_began = paste_began;
  session.paste_ended = paste_ended;
  session.reopen_for_write = reopen_for_write;
  session.selection_read = selection_read;
  session.set_selection = set_selection;
  session.selection_write = selection_write;
  session.selection_write_done = selection_write_done;
  session.set_events = set_clipboard_events;
  session.after_events = after_events;
  return session_pasteboard_part(session);
}

void apply(Desktop& desktop, std::vector<std::string>& found, std::vector<std::string>& missing) {
  const auto has = [](const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  if (has(found, "zwp_virtual_keyboard_manager_v1") || has(found, "zwlr_data_control_manager_v1"))
    return;
  if (!offered()) return;
  // The clipboard listens before the session opens: mutter tells the selection of the moment as
  // the clipboard is enabled.
  desktop.pasteboard = pasteboard_part();
  start();
  desktop.synthetic_events = synthetic_events_part();
  desktop.answered_by.synthetic_events = "mutter's remote-desktop session";
  desktop.answered_by.pasteboard = "mutter's remote-desktop session";
  desktop.workspace = workspace_part();
  desktop.answered_by.workspace = "XWayland's active window, else AT-SPI's active frame";
  desktop.permissions.accessibility_trusted = trusted;
  desktop.permissions.accessibility_trusted_with_prompt = trusted;
  desktop.words.text_key = text_key;
  found.emplace_back("org.gnome.Mutter.RemoteDesktop");
  std::erase_if(missing, [](const std::string& name) {
    return name == "zwp_virtual_keyboard_manager_v1" || name == "zwlr_data_control_manager_v1" ||
           name == "zwlr_foreign_toplevel_manager_v1";
  });
}

}  // namespace tq::os::wayland::mutter
