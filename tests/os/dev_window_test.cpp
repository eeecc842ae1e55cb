#include "os/linux/dev_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <functional>

#include "os/desktop.h"
#include "os/keyboard_events.h"
#include "os/linux/dev_desktop.h"
#include "os/os_test_app.h"
#include "os/pasteboard.h"
#include "os/sim/pasteboard.h"
#include "os/sim/workspace.h"
#include "os/sim/world.h"
#include "os/workspace.h"

namespace tq::os::linux_desktop {
namespace {

using test_support::os_app;

// Runs Qt's events until `done` holds, at most a second of real time (window activation
// travels through the platform's event queue).
bool settle(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!done() && std::chrono::steady_clock::now() < limit) QApplication::processEvents();
  return done();
}

template <class W>
W* find(const char* id) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* w = top->findChild<W*>(id)) return w;
  }
  return nullptr;
}

void paste_command_v() {
  KeyEvent down;
  down.type = kEventKeyDown;
  down.keycode = 9;
  down.flags = kFlagCommand;
  dev_text_app().field->on_key(down);
}

class DevWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    os_app();
    dev_text_app().field->set_text("");
    sim::workspace().set_frontmost(dev_text_app().pid);
    window_ = open_dev_window();
    field_ = find<QPlainTextEdit>(kDevFieldId);
    ASSERT_NE(field_, nullptr);
  }

  // First: the desktop outlives the window that shows it.
  sim::FreshWorld world_;
  std::unique_ptr<DevWindow> window_;
  QPlainTextEdit* field_ = nullptr;
};

TEST_F(DevWindowTest, ADictationPasteLandsInTheShownFieldWithThePasteboard) {
  sim::pasteboard().copy_text("Please send the report.");
  paste_command_v();
  window_->refresh();
  EXPECT_EQ(field_->toPlainText().toStdString(), "Please send the report.");
  EXPECT_EQ(field_->textCursor().position(), 23);
  auto* pasteboard = find<QLabel>(kDevPasteboardId);
  ASSERT_NE(pasteboard, nullptr);
  EXPECT_TRUE(pasteboard->text().contains("Please send the report."));
  (void)desktop().pasteboard.clear_contents();
  window_->refresh();
  EXPECT_TRUE(pasteboard->text().contains("(no text)"));
  // Nothing of the refresh went back into the simulated field.
  EXPECT_EQ(dev_text_app().field->text(), "Please send the report.");
}

TEST_F(DevWindowTest, APersonsEditAndCaretGoIntoTheSimulatedField) {
  field_->setPlainText("typed by hand");
  EXPECT_EQ(dev_text_app().field->text(), "typed by hand");
  QTextCursor cursor = field_->textCursor();
  cursor.setPosition(5);
  field_->setTextCursor(cursor);
  EXPECT_EQ(dev_text_app().field->selection(), (AxRange{5, 0}));
  cursor.setPosition(8, QTextCursor::KeepAnchor);
  field_->setTextCursor(cursor);
  EXPECT_EQ(dev_text_app().field->selection(), (AxRange{5, 3}));

  // A paste replaces the person's selection, as in any editor.
  sim::pasteboard().copy_text(" with care");
  paste_command_v();
  window_->refresh();
  EXPECT_EQ(field_->toPlainText().toStdString(), "typed with care hand");
  field_->insertPlainText("!");
  EXPECT_EQ(dev_text_app().field->text(), "typed with care! hand");
}

TEST_F(DevWindowTest, EveryChangeOfTheFieldShowsAndARefreshWithoutOneLeavesTheView) {
  auto& field = *dev_text_app().field;
  field.set_text("one two");
  window_->refresh();
  EXPECT_EQ(field_->toPlainText().toStdString(), "one two");
  // The person's caret: the field's text did not change, so refreshes leave the view as it is.
  QTextCursor cursor = field_->textCursor();
  cursor.setPosition(3);
  field_->setTextCursor(cursor);
  window_->refresh();
  window_->refresh();
  EXPECT_EQ(field_->textCursor().position(), 3);

  // The same text written again is a change all the same: the caret went to its end.
  field.set_text("one two");
  window_->refresh();
  EXPECT_EQ(field_->textCursor().position(), 7);
  KeyEvent del;
  del.type = kEventKeyDown;
  del.keycode = 51;
  field.on_key(del);
  window_->refresh();
  EXPECT_EQ(field_->toPlainText().toStdString(), "one tw");
}

TEST_F(DevWindowTest, TheFrontmostApplicationFollowsTheFocusedWindow) {
  QWidget program_window;
  program_window.setObjectName("onboarding-window");
  program_window.resize(200, 100);
  program_window.show();
  program_window.activateWindow();
  ASSERT_TRUE(settle([] {
    return os::desktop().workspace.frontmost_application()->pid ==
           os::desktop().workspace.own_pid();
  }));

  QWidget* dev = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() == kDevWindowId) dev = top;
  }
  ASSERT_NE(dev, nullptr);
  dev->activateWindow();
  ASSERT_TRUE(settle(
      [] { return os::desktop().workspace.frontmost_application()->pid == dev_text_app().pid; }));
  window_->refresh();
  EXPECT_TRUE(find<QLabel>(kDevFrontmostId)->text().contains("Simulated Editor"));

  // A menu of the tray takes the focus without making the program frontmost.
  QMenu menu;
  menu.addAction("Start dictation");
  menu.popup(QPoint(10, 10));
  settle([&] { return QGuiApplication::focusWindow() == menu.windowHandle(); });
  EXPECT_EQ(os::desktop().workspace.frontmost_application()->pid, dev_text_app().pid);
}

}  // namespace
}  // namespace tq::os::linux_desktop
