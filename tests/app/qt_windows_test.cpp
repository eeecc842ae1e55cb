/*
 * Opens real Qt widgets through the window system under test and checks size, position,
 * activation, closing and refusal. The fixture supplies the view builder, which records the kind
 * asked for and returns a label, with an adapter too for the main window. Tests go through the
 * fixture's open helper, which runs pending events before anything is checked, then use the
 * returned handle to query the window. The refusal test calls the window system directly, since
 * the helper expects success.
 */
#include "app/qt_windows.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include "app_suite.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace tq::app {
namespace {

using test::qt_app;

// What the controller asks of the main window's view.
class MainAdapter final : public hud::MainWindowPort {
 public:
  void show_history() override { ++histories; }
  void refresh_history() override {}
  int histories = 0;
};

hud::WindowOptions options_of(hud::WindowKind kind, float w, float h, float min_w, float min_h,
                              std::optional<std::string> title) {
  hud::WindowOptions o;
  o.kind = kind;
  o.width = w;
  o.height = h;
  o.min_width = min_w;
  o.min_height = min_h;
  o.title = std::move(title);
  return o;
}

class QtWindowsTest : public ::testing::Test {
 protected:
  QtWindowsTest()
      : windows([this](hud::WindowKind kind, QWidget* parent) {
          // Recorded before the refusal check, so a kind that gets no view is still listed.
          built.push_back(kind);
          BuiltView view;
          if (refuse) return view;
          view.widget = new QLabel(QStringLiteral("view"), parent);
          if (kind == hud::WindowKind::Main) {
            auto adapter = std::make_shared<MainAdapter>();
            view.main = adapter;
            // The local pointer ends with this call, and the opened window's `main` is weak, so
            // `keep` carries the ownership that lets a test lock it later.
            view.keep = adapter;
          }
          return view;
        }) {
    qt_app();
  }
  // Runs before the members are destroyed, so the windows close while the window system still
  // exists.
  ~QtWindowsTest() override {
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    QApplication::processEvents();
  }

  hud::WindowHandle open(const hud::WindowOptions& o) {
    auto opened = windows.open(o);
    EXPECT_TRUE(opened.ok());
    QApplication::processEvents();
    // On failure `last` keeps its earlier value and the caller gets a default handle.
    if (!opened.ok()) return {};
    last = opened.value();
    return last.handle;
  }

  std::vector<hud::WindowKind> built;
  bool refuse = false;
  hud::OpenedWindow last;
  // Declared last because its builder captures the fixture: it is destroyed first, while `built`
  // and `refuse` are still alive.
  QtWindowSystem windows;
};

TEST_F(QtWindowsTest, AWindowOpensCentredWithItsSizeAndTitle) {
  const auto handle =
      open(options_of(hud::WindowKind::Main, 700, 500, 600, 400, std::string("Talvo Quorl(Dev)")));
  QWidget* w = windows.window(handle);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isWindow());
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Talvo Quorl(Dev)"));
  EXPECT_EQ(w->size(), QSize(700, 500));
  EXPECT_EQ(w->minimumSize(), QSize(600, 400));
  const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
  // QRect rounds its centre down: in an 800 by 800 area at the origin, a 700 wide window at x 50
  // ends at 749, and both centres are 399.
  EXPECT_EQ(w->geometry().center(), centre);
  EXPECT_EQ(w->findChild<QLabel*>()->text(), QStringLiteral("view"));
  EXPECT_TRUE(windows.is_open(handle));
  EXPECT_TRUE(windows.is_key(handle));
  EXPECT_EQ(built, (std::vector<hud::WindowKind>{hud::WindowKind::Main}));
  ASSERT_NE(last.main.lock(), nullptr);
  last.main.lock()->show_history();
}

TEST_F(QtWindowsTest, ActivationMovesTheKeyWindow) {
  const auto main = open(options_of(hud::WindowKind::Main, 400, 300, 400, 300, "Talvo Quorl"));
  const auto settings =
      open(options_of(hud::WindowKind::Settings, 300, 200, 300, 200, "Talvo Quorl Settings"));
  EXPECT_TRUE(windows.is_key(settings));
  EXPECT_FALSE(windows.is_key(main));
  EXPECT_TRUE(windows.activate(main));
  QApplication::processEvents();
  EXPECT_TRUE(windows.is_key(main));
  EXPECT_FALSE(windows.is_key(settings));
  EXPECT_NE(main, settings);
}

TEST_F(QtWindowsTest, AClosedWindowIsGoneWithItsView) {
  const auto handle = open(options_of(hud::WindowKind::Main, 400, 300, 400, 300, "Talvo Quorl"));
  std::weak_ptr<hud::MainWindowPort> view = last.main;
  QWidget* w = windows.window(handle);
  ASSERT_NE(w, nullptr);
  w->close();
  // No events have run since the close, so the handle must stop counting as open before the widget
  // is deleted.
  EXPECT_FALSE(windows.is_open(handle)) << "closed at once";
  EXPECT_FALSE(windows.activate(handle));
  EXPECT_FALSE(windows.is_key(handle));
  // Deferred deletions normally wait for an event loop; sending them here makes the widget and its
  // view go now.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(windows.window(handle), nullptr);
  EXPECT_TRUE(view.expired());

  // Opening again gives a new window.
  const auto again = open(options_of(hud::WindowKind::Main, 400, 300, 400, 300, "Talvo Quorl"));
  EXPECT_NE(again, handle);
  EXPECT_TRUE(windows.is_open(again));
  EXPECT_FALSE(windows.is_open(handle));
}

TEST_F(QtWindowsTest, AWindowWithoutAViewIsNotOpened) {
  refuse = true;
  // Counted before the attempt, so a leftover top-level widget from the refused open would show as
  // a difference.
  const std::size_t before = QApplication::topLevelWidgets().size();
  auto opened = windows.open(options_of(hud::WindowKind::Login, 400, 420, 400, 420, std::nullopt));
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "no view for this window");
  QApplication::processEvents();
  EXPECT_EQ(QApplication::topLevelWidgets().size(), before);
  EXPECT_FALSE(windows.is_open(hud::WindowHandle{1}));
}

}  // namespace
}  // namespace tq::app
