#include "settings/desktop_bindings.h"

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

}  // namespace tq::settings
