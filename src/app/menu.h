#pragma once
// The application menu bar and its five actions ("talvo_quorl_menu::Quit" and the others), with
// their key bindings. Start-up installs it once; the settings window and the onboarding set the
// menus again, rebuilt in the new interface language, after the user picks another language.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "core/app_command.h"

class QApplication;
class QMenuBar;
class QWidget;

namespace tq::menu {

enum class Action { Quit, HideApp, CloseWindow, MinimizeWindow, ShowSettings };

// In the order their handlers are registered.
inline constexpr std::array<Action, 5> kActions{Action::Quit, Action::HideApp, Action::CloseWindow,
                                                Action::MinimizeWindow, Action::ShowSettings};

// "talvo_quorl_menu::Quit" and so on.
std::string_view action_name(Action action);
std::optional<Action> action_named(std::string_view name);
// "cmd-q", "cmd-h", "cmd-w", "cmd-m", "cmd-,".
std::string_view key_binding(Action action);

// A window as the toolkit identifies it: the window and the type of its root view. The window
// is only compared, never used, so a handle may outlive it. An empty handle matches no window.
struct WindowHandle {
  const QWidget* window = nullptr;
  std::type_index root_view{typeid(void)};

  // The top-level widget is the window's root view.
  static WindowHandle of(const QWidget* window);
  bool matches(const QWidget* window) const;
};

struct MenuItem {
  // No action: a separator.
  std::optional<Action> action;
  std::string text;
};

struct Menu {
  std::string title;
  std::vector<MenuItem> items;
};

// The application menu ("Talvo Quorl", never translated), File and Window, with their texts in
// the current interface language.
std::vector<Menu> build_app_menus();

// Binds the five keys application-wide (they act in every window of the program), registers the
// handlers and sets the menus. The sender and the HUD window's handle are kept by the handlers;
// close and minimise leave the HUD window alone.
void install_app_menu(QApplication& app, CommandSender commands, WindowHandle hud_window);

// Replaces the application's menus as a whole.
void set_app_menus(const std::vector<Menu>& menus);

// The menu bar the application's menus are set on (the system's menu bar on a Mac).
QMenuBar* app_menu_bar();

}  // namespace tq::menu
