// The four ordinary windows the controller opens or brings forward, and the Dock icon that is
// shown while one of them is open.

#include <chrono>
#include <string>

#include "base/log.h"
#include "hud/hud_view.h"
#include "i18n/i18n.h"

namespace tq::hud {
namespace {

using namespace std::chrono_literals;

// The wait between two looks at the windows, so the Dock icon may outlast the last window by about
// this long.
constexpr auto kDockCheck = 600ms;

}  // namespace

void HudView::open_main_window() { open_window(WindowKind::Main); }

void HudView::open_settings_window() { open_window(WindowKind::Settings); }

void HudView::open_onboarding_window() { open_window(WindowKind::Onboarding); }

void HudView::open_login_window() { open_window(WindowKind::Login); }

// Settings, onboarding and login use their opening size as their minimum, while the main window
// opens at 920 by 640 and has a minimum of 720 by 520. A kind without a case here would keep the
// defaults of WindowOptions.
WindowOptions HudView::window_options(WindowKind kind) {
  WindowOptions o;
  o.kind = kind;
  switch (kind) {
    case WindowKind::Main:
      o.width = 920;
      o.height = 640;
      o.min_width = 720;
      o.min_height = 520;
      o.title = app_.system->is_dev_build() ? "Talvo Quorl(Dev)" : "Talvo Quorl";
      break;
    case WindowKind::Settings:
      o.width = o.min_width = 660;
      o.height = o.min_height = 480;
      o.title = i18n::text("settings.window_title");
      break;
    case WindowKind::Onboarding:
      o.width = o.min_width = 520;
      o.height = o.min_height = 472;
      o.title = "Talvo Quorl";
      break;
    case WindowKind::Login:
      o.width = o.min_width = 400;
      o.height = o.min_height = 420;
      o.title = "Talvo Quorl";
      break;
  }
  return o;
}

// Reuses the kind's window if it is still open, else opens a new one and records it. A failed open
// is logged and returns early, leaving the slot, the Dock icon and the watcher as they were.
void HudView::open_window(WindowKind kind) {
  app_.system->activate_app();
  // The main slot is the starting choice, so a new window kind needs its own line below or it
  // would share the main window's slot.
  std::optional<WindowHandle>* slot = &windows_.main;
  if (kind == WindowKind::Settings) slot = &windows_.settings;
  if (kind == WindowKind::Onboarding) slot = &windows_.onboarding;
  if (kind == WindowKind::Login) slot = &windows_.login;

  // A filled slot is no proof of an open window, as the handle stays after a close; such a handle
  // is simply overwritten below.
  if (window_open(*slot)) {
    // A window that went away since the check is not an error: the watcher finds it gone.
    app_.windows->activate(**slot);
  } else {
    auto opened = app_.windows->open(window_options(kind));
    if (!opened) {
      TQ_ERROR(kTarget, "open " + std::string(window_name(kind)) + " window: " + opened.error());
      return;
    }
    const OpenedWindow& window = opened.value();
    *slot = window.handle;
    if (kind == WindowKind::Main) windows_.main_view = window.main;
    if (kind == WindowKind::Settings) windows_.settings_view = window.settings;
    if (kind == WindowKind::Onboarding) windows_.onboarding_view = window.onboarding;
  }
  app_.system->set_dock_visible(true);
  watch_dock();
}

// Each check posts the next one while a window is open, and the chain ends by hiding the icon. The
// weak pointer keeps a waiting check from prolonging the controller's life.
void HudView::watch_dock() {
  app_.main.post_after(kDockCheck, [w = weak()] {
    auto self = w.lock();
    if (!self) return;
    if (self->any_window_open()) {
      self->watch_dock();
      return;
    }
    self->app_.system->set_dock_visible(false);
  });
}

bool HudView::window_open(const std::optional<WindowHandle>& handle) const {
  return handle && app_.windows->is_open(*handle);
}

bool HudView::any_window_open() const {
  return window_open(windows_.settings) || window_open(windows_.onboarding) ||
         window_open(windows_.login) || window_open(windows_.main);
}

// Null unless the onboarding window is open, its weakly held view still exists and that view is on
// its practice step.
std::shared_ptr<OnboardingPort> HudView::find_anchored_window() {
  if (!window_open(windows_.onboarding)) return nullptr;
  std::shared_ptr<OnboardingPort> view = windows_.onboarding_view.lock();
  if (!view || !view->on_practice_step()) return nullptr;
  return view;
}

bool HudView::onboarding_is_key() const {
  return windows_.onboarding && app_.windows->is_key(*windows_.onboarding);
}

}  // namespace tq::hud
