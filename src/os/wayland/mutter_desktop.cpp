#include <string_view>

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
  return session_pasteboard_part({
      .name = "mutter",
      .unavailable = unavailable,
      .x11_while_unavailable = false,
      .paste_began = paste_began,
      .paste_ended = paste_ended,
      .reopen_for_write = reopen_for_write,
      .selection_read = selection_read,
      .set_selection = set_selection,
      .selection_write = selection_write,
      .selection_write_done = selection_write_done,
      .set_events = set_clipboard_events,
      .after_events = after_events,
  });
}

PermissionsPart permissions_part(const PermissionsPart& base) {
  return {
      .accessibility_trusted = &trusted,
      .accessibility_trusted_with_prompt = &trusted,
      .input_monitoring_granted = base.input_monitoring_granted,
      .request_input_monitoring = base.request_input_monitoring,
      .applications_readable = base.applications_readable,
      .make_applications_readable = base.make_applications_readable,
      .withheld_protocols = base.withheld_protocols,
  };
}

WordsPart words_part() {
  const WordsPart x11_words = x11::words_part();
  return {
      .key_word = x11_words.key_word,
      .chord_separator = x11_words.chord_separator,
      .text_key = &text_key,
  };
}

}  // namespace tq::os::wayland::mutter
