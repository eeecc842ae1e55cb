// The application menu's Hide with the real controller and the program's real windows and views
// (on the offscreen platform): the next window the controller opens brings the hidden ones back,
// the same window objects, one of each, showing what they showed; the Dock icon stays meanwhile.

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "app_suite.h"

#include <chrono>
#include <cstdlib>
#include <vector>

#include "account/updater.h"
#include "app/app_windows.h"
#include "app/menu.h"
#include "base/main_thread.h"
#include "context/dictionary.h"
#include "hud/hud_fixture.h"
#include "kit/text_input.h"
#include "main_window/main_window.h"
#include "os/app.h"
#include "os/desktop.h"
#include "os/sim/world.h"
#include "settings/settings_view.h"

namespace tq {
namespace {

using namespace std::chrono_literals;

using test::qt_app;

// The top-level windows (not yet deleted) holding a view of type T.
template <class T>
std::vector<QWidget*> windows_with() {
  std::vector<QWidget*> out;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    // The search covers all descendants of the window but not the window itself. A dynamic_cast
    // works for any widget type, also one without Qt's own meta-object.
    for (QWidget* w : top->findChildren<QWidget*>())
      if (dynamic_cast<T*>(w)) {
        out.push_back(top);
        // One match is enough: a window with several views of T is listed once, so the size of the
        // result counts windows and not views.
        break;
      }
  }
  return out;
}

template <class T>
T* view_in(QWidget* window) {
  // Gives the first match or nullptr. The view stays owned by its window, and the tests compare
  // this pointer before and after hiding to tell a kept view from a rebuilt one.
  for (QWidget* w : window->findChildren<QWidget*>())
    if (auto* v = dynamic_cast<T*>(w)) return v;
  return nullptr;
}

class HideTest : public test::HudTest {
 protected:
  HideTest() {
    // The application has to exist before the window system or a view creates a widget.
    qt_app();
    base::set_main_thread();
    // Both receiving ends are local to this constructor and nobody subscribes to them, so what the
    // views or the menu send reaches no one. The tests drive the controller through send()
    // instead.
    auto [tx, rx] = make_command_channel();
    view_commands_ = tx;
    windows.give(app::make_window_system({exec, background, config, *history, dictionary_store_,
                                          auth, nullptr, nullptr, updater::Updater::create(exec),
                                          view_commands_}));
    create_view();
    auto [menu_tx, menu_rx] = make_command_channel();
    menu::install_app_menu(qt_app(), menu_tx, {});
  }
  ~HideTest() override {
    // A window that deletes itself on close only posts its deletion. Sending the DeferredDelete
    // events carries it out now, while the fixture's members still exist; a leftover window would
    // be counted by windows_with in the next test, which shares the application.
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Work is run on both sides of the Qt events, because a handler called by Qt may queue more of
  // it.
  void settle() {
    run();
    QApplication::processEvents();
    run();
  }

  void hide_with_the_menu() {
    const auto name = menu::action_name(menu::Action::HideApp);
    auto* hide = qt_app().findChild<QAction*>(QString::fromUtf8(name.data(), name.size()),
                                              Qt::FindDirectChildrenOnly);
    // A failed ASSERT leaves only this helper and the test goes on, but the null action is not
    // triggered.
    ASSERT_NE(hide, nullptr);
    hide->trigger();
    settle();
  }

  bool dock_visible() const {
    // The Dock icon has no direct query here; it is read from the activation policy, where Regular
    // means shown.
    return os::sim::world().activation_policy() == os::ActivationPolicy::Regular;
  }

  base::Shared<dictionary::DictionaryStore> dictionary_store_ =
      base::Shared<dictionary::DictionaryStore>::make();
  CommandSender view_commands_;
};

TEST_F(HideTest, TheNextOpenBringsTheSameWindowsBackOneEachWithTheirPageAndInputs) {
  send(AppCommand::OpenMain);
  settle();
  ASSERT_EQ(windows_with<main_window::MainWindowView>().size(), 1u);
  // These pointers are the identity that the checks after hiding rely on: a new window or view
  // with equal contents would still fail them.
  QWidget* main = windows_with<main_window::MainWindowView>().front();
  auto* main_view = view_in<main_window::MainWindowView>(main);
  main_view->navigate(main_window::Page::Dictionary);
  main_view->toggle_search();
  settle();
  ASSERT_NE(main_view->search_input(), nullptr);
  // The typed text and the chosen page are state of the view, so they would be lost if the view
  // were built again.
  QTest::keyClicks(main_view->search_input()->line_edit(), "Kube");
  settle();

  send(AppCommand::OpenSettings);
  settle();
  ASSERT_EQ(windows_with<settings::SettingsView>().size(), 1u);
  QWidget* settings = windows_with<settings::SettingsView>().front();
  auto* settings_view = view_in<settings::SettingsView>(settings);
  settings_view->set_tab(settings::SettingsTab::About);
  settle();

  hide_with_the_menu();
  EXPECT_TRUE(os::desktop().application.hidden());
  EXPECT_FALSE(main->isVisible());
  EXPECT_FALSE(settings->isVisible());
  // Hidden windows are still the program's open windows: the Dock icon stays.
  advance(2s);
  settle();
  EXPECT_TRUE(dock_visible());

  send(AppCommand::OpenMain);
  settle();
  EXPECT_FALSE(os::desktop().application.hidden());
  EXPECT_EQ(windows_with<main_window::MainWindowView>(), std::vector<QWidget*>{main});
  EXPECT_EQ(windows_with<settings::SettingsView>(), std::vector<QWidget*>{settings});
  EXPECT_TRUE(main->isVisible());
  EXPECT_TRUE(settings->isVisible()) << "activation brings every hidden window back";
  EXPECT_EQ(view_in<main_window::MainWindowView>(main), main_view);
  EXPECT_EQ(main_view->page(), main_window::Page::Dictionary);
  EXPECT_EQ(main_view->search_input()->text(), "Kube");

  // The second round opens the other window, which shows that the return does not depend on
  // OpenMain.
  hide_with_the_menu();
  send(AppCommand::OpenSettings);
  settle();
  EXPECT_EQ(windows_with<settings::SettingsView>(), std::vector<QWidget*>{settings});
  EXPECT_EQ(windows_with<main_window::MainWindowView>(), std::vector<QWidget*>{main});
  EXPECT_TRUE(settings->isVisible());
  EXPECT_EQ(view_in<settings::SettingsView>(settings), settings_view);
  EXPECT_EQ(settings_view->tab(), settings::SettingsTab::About);
}

TEST_F(HideTest, AWindowClosedWhileHiddenIsGoneAndTheDockFollows) {
  send(AppCommand::OpenSettings);
  settle();
  ASSERT_EQ(windows_with<settings::SettingsView>().size(), 1u);
  hide_with_the_menu();
  windows_with<settings::SettingsView>().front()->close();
  // The closed window has to be deleted here, or windows_with would still find it and the count of
  // one further down would not hold.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  advance(2s);
  settle();
  EXPECT_FALSE(dock_visible()) << "no window of the program is left";

  send(AppCommand::OpenSettings);
  settle();
  EXPECT_EQ(windows_with<settings::SettingsView>().size(), 1u) << "a new one";
  EXPECT_TRUE(windows_with<settings::SettingsView>().front()->isVisible());
}

}  // namespace
}  // namespace tq
