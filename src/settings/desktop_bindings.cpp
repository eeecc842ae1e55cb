#include "settings/desktop_bindings.h"

#include <string_view>

#include "i18n/i18n.h"
#include "kit/box.h"
#include "kit/box_styles.h"
#include "kit/button.h"
#include "kit/text.h"
#include "os/desktop.h"
#include "settings/settings_rows.h"

namespace tq::settings {
namespace {

struct Binding {
  const char* keys;
  const char* trigger;
};

// The default keys: Right Super, Right Alt, and for the correction Right Ctrl held, then Right
// Super in hold-to-talk (a compositor fires a press binding as its key goes down, so a chord
// whose first key is a trigger of its own would start that trigger first), Right Super and Right
// Alt otherwise, in either order (sway fires a release line only for the key pressed last, so
// letting go of that key first fires the chord's line alone).
std::vector<Binding> bindings(bool hold_to_talk) {
  if (hold_to_talk) {
    return {{"Super_R", "dictation"}, {"Control+Super_R", "correction"}, {"Alt_R", "translation"}};
  }
  return {{"Super_R", "dictation"},
          {"Mod4+Alt_R", "correction"},
          {"Mod1+Super_R", "correction"},
          {"Alt_R", "translation"}};
}

}  // namespace

std::vector<std::string> sway_binding_lines(bool hold_to_talk) {
  std::vector<std::string> lines;
  for (const Binding& b : bindings(hold_to_talk)) {
    const std::string command = std::string(" exec talvo-quorl-trigger ") + b.trigger;
    if (hold_to_talk)
      lines.push_back("bindsym --no-repeat " + std::string(b.keys) + command + " press");
    lines.push_back("bindsym --release " + std::string(b.keys) + command + " release");
  }
  return lines;
}

std::vector<std::string> press_only_shortcut_commands() {
  // In toggle mode a release alone acts, once per press of the shortcut.
  return {"talvo-quorl-trigger dictation release", "talvo-quorl-trigger correction release",
          "talvo-quorl-trigger translation release"};
}

bool triggers_from_bindings() { return !os::desktop().key_stream.reads_person_keys(); }

kit::Box* desktop_shortcuts_body(bool hold_to_talk) {
  auto* body = new kit::Box([] {
    kit::BoxStyle style = kit::column(10);
    style.padding = kit::Edges::symmetric(13, 16);
    return style;
  }());
  // A desktop that binds the triggers for the program itself (its shortcuts portal): what it
  // assigned, which only the desktop changes.
  const std::vector<os::DesktopShortcut> bound = os::desktop().hot_keys.desktop_shortcuts();
  if (!bound.empty()) {
    body->add(label(i18n::text("settings.shortcuts_portal"), 12.5f, 400, kit::key("foreground"),
                    kit::TextMode::Wrap));
    std::string lines;
    for (const os::DesktopShortcut& s : bound) {
      const std::string kind = s.id == "correction"    ? i18n::text("kind.correction")
                               : s.id == "translation" ? i18n::text("kind.translate")
                                                       : i18n::text("kind.dictation");
      lines += kind + ": " +
               (s.keys.empty() ? i18n::text("settings.shortcuts_portal_unset") : s.keys) + "\n";
    }
    lines.pop_back();
    kit::Text* assigned = label(lines, 12.5f, 400, kit::key("foreground"), kit::TextMode::Wrap);
    assigned->setObjectName("desktop-shortcuts-assigned");
    body->add(assigned);
    if (os::desktop().hot_keys.desktop_shortcuts_dialog(false)) {
      auto* change = new kit::Button(i18n::text("settings.shortcuts_portal_change"),
                                     kit::ButtonStyle::Default, kit::ButtonSize::Small);
      change->set_id("desktop-shortcuts-dialog");
      change->on_click([] { (void)os::desktop().hot_keys.desktop_shortcuts_dialog(true); });
      body->add(change);
    }
    body->add(label(i18n::text("settings.shortcuts_desktop_keys"), 12.5f, 400,
                    kit::key("muted.foreground"), kit::TextMode::Wrap));
    return body;
  }
  const bool kde = os::desktop().key_stream.trigger_bindings() == os::TriggerBindings::KdeShortcuts;
  // GNOME names its own way of binding a key, where the lines are commands.
  const std::string_view intro = kde ? std::string_view("settings.shortcuts_kde")
                                     : os::desktop().words.text_key("settings.shortcuts_desktop");
  const bool gnome = intro == "settings.shortcuts_desktop_gnome";
  body->add(label(i18n::text(intro), 12.5f, 400, kit::key("foreground"), kit::TextMode::Wrap));
  std::string lines;
  for (const std::string& line :
       kde || gnome ? press_only_shortcut_commands() : sway_binding_lines(hold_to_talk))
    lines += line + "\n";
  lines.pop_back();
  kit::Text* text = label(lines, 11.5f, 400, kit::key("foreground"), kit::TextMode::Wrap);
  kit::TextStyle style = text->style();
  style.font.family = "monospace";
  text->set_style(style);
  text->setObjectName("desktop-shortcut-lines");
  body->add(text);
  body->add(label(i18n::text("settings.shortcuts_desktop_keys"), 12.5f, 400,
                  kit::key("muted.foreground"), kit::TextMode::Wrap));
  return body;
}

}  // namespace tq::settings
