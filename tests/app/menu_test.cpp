/*
 * Drives the application menu through its registered actions and through key presses on real
 * offscreen windows, then checks texts, window states or commands. Install comes first in the
 * tests that use the menu, as it registers the actions on the application and connects them to a
 * command sender. A Settings press travels from the action through the command channel and reaches
 * the received list once the manual executor runs. Menu texts follow the process-wide language and
 * are built again after it changes. Quit ends an application, so it is tested in a process of its
 * own.
 */
#include "app/menu.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include "app_suite.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "os/linux/host.h"
#include "support/manual_executor.h"

namespace tq {
namespace {

using menu::Action;

using test::qt_app;

// The root view type of the capsule window, as far as these tests need one.
class HudRoot : public QWidget {};

// Looks among the application's direct children only, so an action of the same name deeper in the
// tree is not taken for it. Gives nullptr when the action is not registered.
QAction* registered(Action action) {
  const auto name = menu::action_name(action);
  return qt_app().findChild<QAction*>(QString::fromUtf8(name.data(), name.size()),
                                      Qt::FindDirectChildrenOnly);
}

void activate(QWidget& w) {
  w.activateWindow();
  // The activation takes effect through Qt's events, so they are processed before it is checked.
  // Close and Minimise depend on the active window, and a test with the wrong one would prove
  // nothing.
  QApplication::processEvents();
  ASSERT_EQ(QApplication::activeWindow(), &w);
}

// The menus as the menu bar holds them: title, then item texts ("-" for a separator).
std::vector<std::vector<std::string>> shown_menus() {
  std::vector<std::vector<std::string>> out;
  for (QAction* m : menu::app_menu_bar()->actions()) {
    std::vector<std::string> menu{m->text().toStdString()};
    for (QAction* item : m->menu()->actions())
      menu.push_back(item->isSeparator() ? "-" : item->text().toStdString());
    out.push_back(std::move(menu));
  }
  return out;
}

class AppMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_app();
    // The language is shared by the whole process. It is set here and again in TearDown, because
    // the language test ends in zh-Hant and the next test would read those texts.
    i18n::init("en");
    auto [tx, rx] = make_command_channel();
    commands_ = std::make_unique<CommandReceiver>(std::move(rx));
    commands_->subscribe(executor_, [this](AppCommand c) { received_.push_back(c); });
    sender_ = tx;
  }
  void TearDown() override { i18n::init("en"); }

  void install(menu::WindowHandle hud = {}) {
    menu::install_app_menu(qt_app(), sender_, hud);
    // The fixture gives up its own sender, so the received commands can only come from the menu.
    // Call this once per test: a second call would install an empty sender.
    sender_ = CommandSender();
  }

  // Declared before the receiver that subscribes on it, so it is destroyed after it.
  test::ManualExecutor executor_;
  std::unique_ptr<CommandReceiver> commands_;
  CommandSender sender_;
  std::vector<AppCommand> received_;
};

TEST_F(AppMenuTest, TheFiveActionsAreRegisteredByNameWithApplicationWideKeys) {
  install();
  struct Row {
    Action action;
    const char* name;
    const char* binding;
    QKeySequence keys;
  };
  // The same key is written in two ways: the binding text says "cmd", the Qt sequence uses the
  // control modifier. "cmd-," therefore pairs with Ctrl and the comma key.
  const Row rows[] = {
      {Action::Quit, "talvo_quorl_menu::Quit", "cmd-q", QKeySequence(Qt::CTRL | Qt::Key_Q)},
      {Action::HideApp, "talvo_quorl_menu::HideApp", "cmd-h", QKeySequence(Qt::CTRL | Qt::Key_H)},
      {Action::CloseWindow, "talvo_quorl_menu::CloseWindow", "cmd-w",
       QKeySequence(Qt::CTRL | Qt::Key_W)},
      {Action::MinimizeWindow, "talvo_quorl_menu::MinimizeWindow", "cmd-m",
       QKeySequence(Qt::CTRL | Qt::Key_M)},
      {Action::ShowSettings, "talvo_quorl_menu::ShowSettings", "cmd-,",
       QKeySequence(Qt::CTRL | Qt::Key_Comma)},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(menu::action_name(r.action), r.name);
    EXPECT_EQ(menu::action_named(r.name), r.action);
    EXPECT_EQ(menu::key_binding(r.action), r.binding);
    QAction* a = registered(r.action);
    ASSERT_NE(a, nullptr) << r.name;
    EXPECT_EQ(a->shortcut(), r.keys) << r.name;
    EXPECT_EQ(a->shortcutContext(), Qt::ApplicationShortcut) << r.name;
    // Without a role Qt leaves the item where the menu puts it; by its default it may move items
    // on macOS by what their text says.
    EXPECT_EQ(a->menuRole(), QAction::NoRole) << r.name;
  }
  // Names are matched whole and by case: neither a lower-case "quit" nor a name without its prefix
  // finds the action.
  EXPECT_EQ(menu::action_named("talvo_quorl_menu::quit"), std::nullopt);
  EXPECT_EQ(menu::action_named("Quit"), std::nullopt);
}

TEST_F(AppMenuTest, TheMenusReadInTheInterfaceLanguageAndAreRebuiltWholeAfterAChange) {
  install();
  using Menus = std::vector<std::vector<std::string>>;
  EXPECT_EQ(shown_menus(),
            (Menus{{"Talvo Quorl", "Settings…", "-", "Hide Talvo Quorl", "-", "Quit Talvo Quorl"},
                   {"File", "Close Window"},
                   {"Window", "Minimize"}}));

  struct Language {
    const char* code;
    Menus menus;
  };
  const Language languages[] = {
      {"ja",
       {{"Talvo Quorl", "設定…", "-", "Talvo Quorl を隠す", "-", "Talvo Quorl を終了"},
        {"ファイル", "ウインドウを閉じる"},
        {"ウインドウ", "しまう"}}},
      {"zh-Hans",
       {{"Talvo Quorl", "设置…", "-", "隐藏 Talvo Quorl", "-", "退出 Talvo Quorl"},
        {"文件", "关闭窗口"},
        {"窗口", "最小化"}}},
      {"zh-Hant",
       {{"Talvo Quorl", "設定…", "-", "隱藏 Talvo Quorl", "-", "結束 Talvo Quorl"},
        {"檔案", "關閉視窗"},
        {"視窗", "縮到最小"}}},
  };
  for (const Language& l : languages) {
    i18n::init(l.code);
    menu::set_app_menus(menu::build_app_menus());
    EXPECT_EQ(shown_menus(), l.menus) << l.code;
  }
  // The keys stay bound to the same actions across rebuilds.
  EXPECT_EQ(registered(Action::CloseWindow)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_W));
  // Index 1 is the File menu and index 0 its first item. Comparing pointers shows that the rebuilt
  // menu holds the registered action itself and not a copy with the same text.
  EXPECT_EQ(menu::app_menu_bar()->actions()[1]->menu()->actions()[0],
            registered(Action::CloseWindow));
}

TEST_F(AppMenuTest, CloseAndMinimiseActOnTheActiveWindowButLeaveTheHudAlone) {
  HudRoot hud;
  QWidget main_window;
  QWidget settings_window;
  // The cast gives the list one element type; with HudRoot* and QWidget* mixed it could not be
  // deduced.
  for (QWidget* w : {static_cast<QWidget*>(&hud), &main_window, &settings_window}) {
    w->resize(200, 120);
    w->show();
  }
  install(menu::WindowHandle::of(&hud));

  activate(hud);
  QTest::keyClick(&hud, Qt::Key_W, Qt::ControlModifier);
  QTest::keyClick(&hud, Qt::Key_M, Qt::ControlModifier);
  EXPECT_TRUE(hud.isVisible());
  EXPECT_FALSE(hud.isMinimized());

  activate(main_window);
  QTest::keyClick(&main_window, Qt::Key_M, Qt::ControlModifier);
  EXPECT_TRUE(main_window.isMinimized());
  // Qt counts a minimised window as visible, which tells it apart from a closed one.
  EXPECT_TRUE(main_window.isVisible());

  activate(settings_window);
  QTest::keyClick(&settings_window, Qt::Key_W, Qt::ControlModifier);
  // The window lives on the stack and is not set to delete itself, so closing only hides it and it
  // can still be asked.
  EXPECT_FALSE(settings_window.isVisible());
  EXPECT_TRUE(hud.isVisible());
  EXPECT_FALSE(hud.isMinimized());
}

TEST_F(AppMenuTest, WithNoActiveWindowCloseAndMinimiseDoNothing) {
  QWidget window;
  window.show();
  install();
  // Showing the window has not made it active, and the test depends on that. The actions are
  // triggered directly, since a key press would have to be sent to a window.
  ASSERT_EQ(QApplication::activeWindow(), nullptr);
  registered(Action::CloseWindow)->trigger();
  registered(Action::MinimizeWindow)->trigger();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());
}

TEST_F(AppMenuTest, AHandleKnowsItsWindowOnlyWithTheSameRootViewType) {
  HudRoot hud;
  QWidget other;
  const menu::WindowHandle handle = menu::WindowHandle::of(&hud);
  EXPECT_TRUE(handle.matches(&hud));
  EXPECT_FALSE(handle.matches(&other));
  menu::WindowHandle same_window_other_view = handle;
  // The window stays the same and only the recorded view type changes, which is enough to end the
  // match.
  same_window_other_view.root_view = typeid(QWidget);
  EXPECT_FALSE(same_window_other_view.matches(&hud));
  EXPECT_FALSE(menu::WindowHandle{}.matches(&hud));
  // An empty handle does not match even a null window, so "no capsule" and "no active window" are
  // not taken for the same thing.
  EXPECT_FALSE(menu::WindowHandle{}.matches(nullptr));
}

TEST_F(AppMenuTest, EachSettingsPressSendsOneOpenSettingsAlsoWhenItIsOpen) {
  QWidget settings_window;
  settings_window.show();
  install();
  activate(settings_window);
  for (int i = 0; i < 3; ++i) QTest::keyClick(&settings_window, Qt::Key_Comma, Qt::ControlModifier);
  // Nothing is delivered during the key presses; the three commands arrive when the executor runs,
  // and they are not merged into one.
  executor_.run_until_idle();
  EXPECT_EQ(received_, (std::vector<AppCommand>(3, AppCommand::OpenSettings)));

  // The controller is gone: nothing is sent and nothing goes wrong.
  commands_.reset();
  QTest::keyClick(&settings_window, Qt::Key_Comma, Qt::ControlModifier);
  executor_.run_until_idle();
  EXPECT_EQ(received_.size(), 3u);
}

TEST_F(AppMenuTest, HideHidesEveryWindowOfTheApplication) {
  QWidget a;
  QWidget b;
  a.show();
  b.show();
  install();
  activate(b);
  // The key goes to one window, yet both have to disappear.
  QTest::keyClick(&b, Qt::Key_H, Qt::ControlModifier);
  EXPECT_FALSE(a.isVisible());
  EXPECT_FALSE(b.isVisible());
}

// As the program runs it: its own application, created and gone within the run. Gives the
// run's exit status.
int run_until_quit_is_pressed() {
  // Qt picks its platform when the application is constructed, so this has to come first; the last
  // argument replaces a value already set.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // QApplication keeps referring to argc and argv, so they are locals that outlive it.
  int argc = 1;
  char name[] = "tests_app";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  os::linux_desktop::install_host();
  QWidget window;
  window.show();
  auto [commands, receiver] = make_command_channel();
  menu::install_app_menu(app, commands, {});
  QObject::connect(&app, &QCoreApplication::aboutToQuit,
                   [] { std::fprintf(stderr, "quit observer ran\n"); });
  // Runs once the event loop has started, so the quit ends a running loop and exec() returns.
  QTimer::singleShot(0, &window, [&] {
    window.activateWindow();
    QApplication::processEvents();
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
  });
  // A quit that never comes fails the test instead of hanging it.
  QTimer::singleShot(5000, &app, [] { QCoreApplication::exit(3); });
  // Gives 0 after a normal quit and 3 when the five-second limit ended the run.
  return app.exec();
}

TEST(AppMenuQuit, QuitEndsTheRunAfterTheQuitObserversRanAndTheProgramEndsCleanly) {
  // A fresh process, so the application is the run's own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit happens in the child process only. Both conditions must hold: status 0, which the
  // limit's 3 fails, and the observer's line on the child's stderr, where the pattern is searched.
  EXPECT_EXIT(std::exit(run_until_quit_is_pressed()), ::testing::ExitedWithCode(0),
              "quit observer ran");
}

}  // namespace
}  // namespace tq
