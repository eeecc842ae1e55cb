// The status item in a real system tray (trayer on a display of the test's own): a left click
// on its icon opens the status menu, as a click on a Mac's status item does, and choosing an
// entry calls its target.

#include <gtest/gtest.h>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include <memory>
#include <string>
#include <string_view>

#include "app/app_windows.h"
#include "app/theme.h"
#include "kit/theme.h"
#include "kit/view.h"
#include "kit/window.h"
#include "os/linux/tray_icon.h"
#include "os/sim/status_bar.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "x_session.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tq::test {
namespace {

using namespace std::chrono_literals;

class Chosen final : public os::MenuActionTarget {
 public:
  void perform(std::string_view selector) override { selector_ = std::string(selector); }
  std::string selector_;
};

// Presses and releases the left button at (x, y) as another client of the display.
void click_at(const std::string& display_name, int x, int y) {
  Display* display = XOpenDisplay(display_name.c_str());
  ASSERT_NE(display, nullptr);
  XTestFakeMotionEvent(display, -1, x, y, 0);
  XTestFakeButtonEvent(display, 1, True, 0);
  XTestFakeButtonEvent(display, 1, False, 0);
  XSync(display, False);
  XCloseDisplay(display);
}

QMenu* open_menu() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible()) return menu;
  }
  return nullptr;
}

TEST(TrayClick, ALeftClickOnTheTrayIconOpensTheStatusMenu) {
  std::string error;
  auto session = XSession::start(WindowManager::Openbox, &error);
  ASSERT_TRUE(session) << error;
  EnvGuard env;
  env.set("DISPLAY", session->display_name());
  env.set("QT_QPA_PLATFORM", "xcb");
  TempHome home;
  ChildProcess tray("/usr/bin/trayer",
                    {{"DISPLAY", session->display_name()},
                     {"HOME", home.home().string()},
                     {"PATH", "/usr/bin:/bin"}},
                    {"--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "200",
                     "--heighttype", "pixel", "--height", "32"});
  {
    int argc = 1;
    char name[] = "tests_display";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    auto pump_until = [&](const std::function<bool()>& done) {
      return eventually(
          [&] {
            app.processEvents();
            return done();
          },
          20s);
    };
    ASSERT_TRUE(pump_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
        << "no system tray came up";

    auto target = std::make_shared<Chosen>();
    os::sim::StatusItemView view;
    view.tool_tip = "Talvo Quorl";
    os::MenuItem open;
    open.title = "Open Talvo Quorl";
    open.action = "openMain:";
    open.target = target;
    view.menu = {open};
    os::linux_desktop::show_in_tray(1, view);

    // trayer docks the one icon at its left end, on the display's top edge; until the icon is
    // embedded, a click there reaches trayer alone.
    QMenu* menu = nullptr;
    ASSERT_TRUE(eventually(
        [&] {
          click_at(session->display_name(), 14, 16);
          const auto until = std::chrono::steady_clock::now() + 500ms;
          while (std::chrono::steady_clock::now() < until && !(menu = open_menu())) {
            app.processEvents(QEventLoop::AllEvents, 50);
          }
          return menu != nullptr;
        },
        30s))
        << "a left click on the tray icon opened no menu";
    // The menu takes the program's theme, the dark one too, whatever the desktop's style.
    theme::load_all_themes(kit::theme());
    kit::theme().set_mode(kit::ThemeMode::Light);
    app::follow_theme_in_tray();
    const std::string light = kit::menu_style_sheet(false);
    EXPECT_EQ(menu->styleSheet().toStdString(), light);
    kit::theme().set_mode(kit::ThemeMode::Dark);
    kit::redraw_all_windows();
    EXPECT_NE(kit::menu_style_sheet(false), light);
    EXPECT_EQ(menu->styleSheet().toStdString(), kit::menu_style_sheet(false));
    kit::follow_menu_look(nullptr);
    kit::theme().set_mode(kit::ThemeMode::Light);

    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text().toStdString(), "Open Talvo Quorl");
    menu->actions()[0]->trigger();
    EXPECT_EQ(target->selector_, "openMain:");
    menu->hide();
    os::linux_desktop::remove_from_tray(1);
  }
}

}  // namespace
}  // namespace tq::test
