#pragma once
// The program's four ordinary windows as the controller opens them: the Qt window system with a
// factory that builds the main, settings, onboarding and sign-in views from start-up's single
// shared instances, and the hooks through which those views reach up into the program (theme,
// menus, window titles, restart) without depending on it.

#include <memory>
#include <optional>

#include "account/auth.h"
#include "app/qt_windows.h"
#include "base/background.h"
#include "base/executor.h"
#include "base/shared.h"
#include "context/dictionary.h"
#include "core/app_command.h"
#include "core/config.h"
#include "session/history.h"

namespace tq::hotkey {
class Hotkeys;
}
namespace tq::platform {
class TapHandle;
}
namespace tq::updater {
class Updater;
}

namespace tq::app {

struct WindowDeps {
  base::Executor& executor;
  base::Background& background;
  base::Shared<config::Config> config;
  base::Shared<history::HistoryStore> history;
  base::Shared<dictionary::DictionaryStore> dictionary;
  base::Shared<auth::AuthState> auth;
  // May be null (their registration failed); start-up owns them for the whole run.
  hotkey::Hotkeys* hotkeys = nullptr;
  std::shared_ptr<platform::TapHandle> tap;
  std::shared_ptr<updater::Updater> updater;
  CommandSender commands;
};

// Main thread, with a QApplication.
std::shared_ptr<QtWindowSystem> make_window_system(WindowDeps deps);
// The tray's menus take the theme's menu look, now and at each change of the theme.
void follow_theme_in_tray();

}  // namespace tq::app
