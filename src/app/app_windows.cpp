/*
 * Builds the program's windows on demand and wires them to the shared instances.
 * make_window_system gives the window system a factory, which is called with a window kind and a
 * parent and returns the new widget, along with the matching port for the kinds that have one. The
 * views act on the program through hooks filled in here, which hold the window system weakly.
 */
#include "app/app_windows.h"

#include <QApplication>
#include <QWidget>

#include <string>

#include "app/menu.h"
#include "app/relaunch.h"
#include "app/theme.h"
#include "i18n/i18n.h"
#include "kit/theme.h"
#include "kit/view.h"
#include "kit/window.h"
#include "main_window/main_window.h"
#include "os/linux/tray_icon.h"
#include "settings/login_view.h"
#include "settings/onboarding.h"
#include "settings/settings_view.h"
#include "system/hotkey.h"
#include "system/key_tap.h"
#include "system/platform.h"

namespace tq::app {
namespace {

void restart_app() {
  relaunch::restart_program([] { QCoreApplication::quit(); });
}

void rebuild_menus() { menu::set_app_menus(menu::build_app_menus()); }

// The hooks may be called long after this returns, so they capture `windows` by value; the
// lambda's copy is still only a weak pointer.
settings::SettingsHooks settings_hooks(const std::weak_ptr<QtWindowSystem>& windows) {
  settings::SettingsHooks hooks;
  hooks.apply_theme = [](const std::string& id, config::AppearanceMode mode) {
    theme::apply_theme(id, mode, kit::theme());
  };
  hooks.rebuild_menus = rebuild_menus;
  // The settings window's title is the one translated window title.
  hooks.relabel_windows = [windows] {
    // Once the window system is gone, relabelling does nothing.
    if (auto w = windows.lock()) {
      w->retitle(hud::WindowKind::Settings, i18n::text("settings.window_title"));
    }
  };
  hooks.restart_app = restart_app;
  return hooks;
}

}  // namespace

void follow_theme_in_tray() { kit::follow_menu_look(os::linux_desktop::set_tray_menu_style); }

std::shared_ptr<QtWindowSystem> make_window_system(WindowDeps deps) {
  follow_theme_in_tray();
  auto system = std::make_shared<QtWindowSystem>(nullptr);
  // The factory is stored in the system it belongs to; capturing the shared pointer there would
  // make a cycle that keeps both alive for good.
  std::weak_ptr<QtWindowSystem> weak = system;
  // The copy of `deps` keeps the shared stores alive as long as the factory, but the executor and
  // background are references and must outlive it.
  system->set_factory([deps, weak](hud::WindowKind kind, QWidget* parent) -> BuiltView {
    BuiltView built;
    auto make_settings = [deps, weak](QWidget* p) -> settings::SettingsView* {
      return new settings::SettingsView(deps.executor, deps.config, deps.auth, deps.tap,
                                        deps.updater, settings_hooks(weak), p);
    };
    switch (kind) {
      case hud::WindowKind::Main: {
        // The window only holds the hot keys; start-up owns them for the whole run.
        std::shared_ptr<hotkey::Hotkeys> hotkeys(deps.hotkeys, [](hotkey::Hotkeys*) {});
        // The empty deleter of `hotkeys` means that releasing the last copy frees nothing, and a
        // null deps.hotkeys still tests as null. The values below go by position, so their order
        // matters.
        main_window::MainWindowDeps main{
            deps.executor,
            deps.background,
            deps.config,
            deps.history,
            deps.dictionary,
            deps.auth,
            hotkeys,
            deps.tap,
            deps.updater,
            deps.commands,
            [make_settings](QWidget* p) -> kit::View* { return make_settings(p); }};
        auto* view = new main_window::MainWindowView(std::move(main), parent);
        built.widget = view;
        built.main = view->port();
        break;
      }
      // Built by the same lambda that the main window receives, so both get the same dependencies
      // and hooks.
      case hud::WindowKind::Settings: {
        auto* view = make_settings(parent);
        built.widget = view;
        built.settings = view->port();
        break;
      }
      case hud::WindowKind::Onboarding: {
        settings::OnboardingHooks hooks;
        hooks.rebuild_menus = rebuild_menus;
        hooks.restart_app = restart_app;
        auto* view = new settings::OnboardingView(deps.executor, deps.config, deps.auth, deps.tap,
                                                  deps.commands, std::move(hooks), parent);
        built.widget = view;
        built.onboarding = view->port();
        break;
      }
      // Sign-in sets no port: only built.widget is filled.
      case hud::WindowKind::Login:
        built.widget = new settings::LoginView(deps.executor, deps.config, deps.auth, {}, parent);
        break;
    }
    return built;
  });
  return system;
}

}  // namespace tq::app
