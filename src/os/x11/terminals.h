#pragma once
// The terminal emulators of an X11 desktop by their window class (WM_CLASS res_class, the
// bundle identifier there), and of a Wayland desktop by their app_id, and how each takes a paste
// from the keyboard. One table: it answers whether an application is a terminal and which keys
// paste into it. Lists of terminals are never complete; a new one is one more row.

#include <optional>
#include <string_view>

namespace tq::os::x11 {

enum class PasteChord {
  // Ctrl+V: ordinary applications.
  Control,
  // Ctrl+Shift+V: terminals, where Ctrl+V belongs to the program running inside.
  ControlShift,
  // Shift+Insert: terminals that paste only the selection (PRIMARY), xterm and its kind, where
  // Ctrl+V is "literal next" and Ctrl+Shift+V does nothing.
  ShiftInsert,
};

struct TerminalClass {
  std::string_view window_class;
  PasteChord chord;
};

inline constexpr TerminalClass kTerminalWindowClasses[] = {
    {"XTerm", PasteChord::ShiftInsert},
    {"UXTerm", PasteChord::ShiftInsert},
    {"URxvt", PasteChord::ShiftInsert},
    {"Rxvt", PasteChord::ShiftInsert},
    {"Gnome-terminal", PasteChord::ControlShift},
    {"gnome-terminal-server", PasteChord::ControlShift},
    {"kgx", PasteChord::ControlShift},
    {"org.gnome.Console", PasteChord::ControlShift},
    {"org.gnome.Ptyxis", PasteChord::ControlShift},
    {"konsole", PasteChord::ControlShift},
    // Konsole's app_id on Wayland; the other Wayland terminals' app_ids are their classes above.
    {"org.kde.konsole", PasteChord::ControlShift},
    {"Xfce4-terminal", PasteChord::ControlShift},
    {"Mate-terminal", PasteChord::ControlShift},
    {"Tilix", PasteChord::ControlShift},
    {"Terminator", PasteChord::ControlShift},
    {"Alacritty", PasteChord::ControlShift},
    {"kitty", PasteChord::ControlShift},
    {"org.wezfurlong.wezterm", PasteChord::ControlShift},
    {"foot", PasteChord::ControlShift},
    {"footclient", PasteChord::ControlShift},
    {"st-256color", PasteChord::ControlShift},
    {"Sakura", PasteChord::ControlShift},
    {"Guake", PasteChord::ControlShift},
    {"yakuake", PasteChord::ControlShift},
    {"Lxterminal", PasteChord::ControlShift},
    {"Terminology", PasteChord::ControlShift},
};

inline std::optional<TerminalClass> terminal_class(std::string_view window_class) {
  for (const TerminalClass& t : kTerminalWindowClasses) {
    if (t.window_class == window_class) return t;
  }
  return std::nullopt;
}

inline PasteChord paste_chord_for(std::optional<std::string_view> window_class) {
  if (!window_class) return PasteChord::Control;
  auto terminal = terminal_class(*window_class);
  return terminal ? terminal->chord : PasteChord::Control;
}

}  // namespace tq::os::x11
