// What shows behind the rounded views of the program's framed windows: the theme's background,
// in the appearance the person chose and again after it changed, never the toolkit's own light
// grey, which the dark windows showed as four light wedges at their corners.

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include "app_suite.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "account/updater.h"
#include "app/app_windows.h"
#include "app/theme.h"
#include "base/main_thread.h"
#include "context/dictionary.h"
#include "hud/hud_fixture.h"
#include "kit/theme.h"
#include "kit/view.h"
#include "main_window/main_window.h"
#include "settings/onboarding.h"
#include "settings/settings_view.h"

namespace tq {
namespace {

using test::qt_app;

template <class T>
QWidget* window_with() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    for (QWidget* w : top->findChildren<QWidget*>())
      if (dynamic_cast<T*>(w)) return top;
  }
  return nullptr;
}

bool close_to(QRgb pixel, const kit::Rgba& colour) {
  const auto near = [](int a, float b) {
    return std::abs(a - static_cast<int>(b * 255 + 0.5f)) <= 2;
  };
  return near(qRed(pixel), colour.r) && near(qGreen(pixel), colour.g) &&
         near(qBlue(pixel), colour.b);
}

class WindowBackgroundTest : public test::HudTest {
 protected:
  WindowBackgroundTest() {
    qt_app();
    base::set_main_thread();
    theme::load_all_themes(kit::theme());
    auto [tx, rx] = make_command_channel();
    windows.give(app::make_window_system({exec, background, config, *history, dictionary_, auth,
                                          nullptr, nullptr, updater::Updater::create(exec), tx}));
    create_view();
  }
  ~WindowBackgroundTest() override {
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    set_appearance(config::AppearanceMode::Light);
  }

  void settle() {
    run();
    QApplication::processEvents();
    run();
  }

  void set_appearance(config::AppearanceMode mode) {
    config.borrow_mut()->appearance_mode = mode;
    theme::apply_theme(config.borrow()->theme, mode, kit::theme());
  }

  // Each corner of the window as it paints itself, where its view draws nothing there (the
  // rounded corners of the view's root); a corner the view fills shows the view.
  static std::vector<QRgb> uncovered_corners(QWidget* window) {
    kit::View* view = window->findChild<kit::View*>();
    EXPECT_NE(view, nullptr);
    if (!view) return {};
    // The view alone, over nothing: what it leaves transparent.
    QImage drawn(view->size(), QImage::Format_ARGB32);
    drawn.fill(Qt::transparent);
    view->QWidget::render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    const QImage shown = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QPoint offset = view->mapTo(window, QPoint(0, 0));
    std::vector<QRgb> out;
    const int r = drawn.width() - 2, b = drawn.height() - 2;
    for (const QPoint corner : {QPoint(1, 1), QPoint(r, 1), QPoint(1, b), QPoint(r, b)}) {
      if (qAlpha(drawn.pixel(corner)) == 0) out.push_back(shown.pixel(corner + offset));
    }
    return out;
  }

  base::Shared<dictionary::DictionaryStore> dictionary_ =
      base::Shared<dictionary::DictionaryStore>::make();
};

TEST_F(WindowBackgroundTest, TheCornersOfEachFramedWindowShowTheThemesBackground) {
  struct Case {
    const char* name;
    AppCommand open;
    QWidget* (*find)();
    std::size_t rounded_corners;
  };
  const Case cases[] = {
      {"settings", AppCommand::OpenSettings, &window_with<settings::SettingsView>, 4},
      {"main", AppCommand::OpenMain, &window_with<main_window::MainWindowView>, 0},
      {"onboarding", AppCommand::OpenOnboarding, &window_with<settings::OnboardingView>, 0},
  };
  const QColor toolkit_grey = QApplication::palette().color(QPalette::Window);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_appearance(config::AppearanceMode::Dark);
    send(c.open);
    settle();
    QWidget* window = c.find();
    ASSERT_NE(window, nullptr);
    const kit::Rgba dark = kit::theme().color("background");
    ASSERT_FALSE(close_to(toolkit_grey.rgb(), dark)) << "the two must differ for the test to tell";
    const std::vector<QRgb> dark_corners = uncovered_corners(window);
    EXPECT_EQ(dark_corners.size(), c.rounded_corners);
    for (QRgb pixel : dark_corners)
      EXPECT_TRUE(close_to(pixel, dark)) << std::hex << pixel << " is not the dark background";

    // The appearance changes while the window is open: the corners follow it.
    set_appearance(config::AppearanceMode::Light);
    kit::redraw_all_windows();
    settle();
    const kit::Rgba light = kit::theme().color("background");
    for (QRgb pixel : uncovered_corners(window))
      EXPECT_TRUE(close_to(pixel, light)) << std::hex << pixel << " is not the light background";
    window->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace
}  // namespace tq
