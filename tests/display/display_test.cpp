// Every window and popup of the program on a real X display (Xvfb of the test's own), with no
// window manager, with openbox, and with openbox and a compositor: what the display shows where a
// window is must be what the window drew, over what lay there before where it drew nothing. A
// window that reaches the screen black, empty (the root showing through) or with black corners
// fails. The screenshots and the windows' own grabs are kept under build/display-shots/.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QThread>
#include <QToolTip>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "account/auth.h"
#include "account/updater.h"
#include "app/app_windows.h"
#include "app/assets.h"
#include "app/startup.h"
#include "app/theme.h"
#include "base/background.h"
#include "base/qt_executor.h"
#include "base/shared.h"
#include "capsule/capsule_view.h"
#include "capsule/hint_view.h"
#include "context/dictionary.h"
#include "core/config.h"
#include "hud/feedback.h"
#include "hud/hud_view.h"
#include "i18n/i18n.h"
#include "kit/assets.h"
#include "kit/select.h"
#include "kit/theme.h"
#include "kit/window.h"
#include "main_window/main_window.h"
#include "os/linux/dev_keys.h"
#include "os/linux/dev_window.h"
#include "panels/panel_surface.h"
#include "session/history.h"
#include "settings/login_view.h"
#include "settings/onboarding.h"
#include "settings/settings_view.h"
#include "support/temp_home.h"
#include "x_session.h"

namespace tq {
namespace {

using namespace std::chrono_literals;
using test::WindowManager;
using test::XSession;

// Whatever a window asks of the background is dropped: nothing here leaves the process.
class DroppedBackground final : public base::Background {
 public:
  void run(base::Task) override {}
};

// Lets the event loop run for `ms` (posted work, paints, the display's answers).
void run_for(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  } while (std::chrono::steady_clock::now() < end);
}

// What must show as drawn: nearly every pixel (a text field's caret may blink between the two
// images), and hardly any black one, so that even the corners of a small list count.
constexpr double kSame = 0.998;
constexpr double kBlack = 0.0002;
// The same window shown twice: the Settings window's capsule preview moves between the two.
constexpr double kSameAsAlone = 0.98;

struct Comparison {
  double same = 0;   // pixels that show what was drawn
  double black = 0;  // pixels that show black where something else was drawn
  double root = 0;   // pixels that show the bare root where something else was drawn
};

bool close_to(QRgb a, QRgb b) {
  constexpr int kTolerance = 24;
  return std::abs(qRed(a) - qRed(b)) <= kTolerance &&
         std::abs(qGreen(a) - qGreen(b)) <= kTolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= kTolerance;
}

Comparison compare(const QImage& expected, const QImage& screen) {
  Comparison c;
  const int w = std::min(expected.width(), screen.width());
  const int h = std::min(expected.height(), screen.height());
  if (w <= 0 || h <= 0) return c;
  long same = 0, black = 0, root = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const QRgb e = expected.pixel(x, y);
      const QRgb s = screen.pixel(x, y);
      if (close_to(e, s)) {
        ++same;
      } else if (qRed(s) + qGreen(s) + qBlue(s) == 0) {
        ++black;
      } else if (close_to(s, XSession::kRoot)) {
        ++root;
      }
    }
  }
  const double n = static_cast<double>(w) * h;
  return {same / n, black / n, root / n};
}

// The share of the image's pixels in its most common colour: 1 for a uniformly filled one.
double uniform_share(const QImage& image) {
  std::map<QRgb, long> counts;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
  long most = 0;
  for (const auto& [colour, n] : counts) most = std::max(most, n);
  const double n = static_cast<double>(image.width()) * image.height();
  return n > 0 ? most / n : 1.0;
}

// Drawn content: text, borders and controls, never one colour (an empty window's background, a
// black box) nearly everywhere.
constexpr double kMostlyOneColour = 0.97;

// One walk over the program's windows on one display.
class DisplayWalk {
 public:
  DisplayWalk(XSession& session, WindowManager manager)
      : session_(session),
        shots_(QString("%1/%2").arg(TQ_DISPLAY_SHOTS_DIR, test::manager_name(manager))) {
    QDir(shots_).removeRecursively();
    QDir().mkpath(shots_);
  }

  // Waits until the display shows where `w` is what `w` draws over `under` (the display before
  // `w` appeared), then keeps both images as "<name>-screen.png" and "<name>-drawn.png".
  // A window that closes meanwhile fails the check: a select's list deletes itself when it
  // closes, and the events run here may close it.
  void expect_shown_as_drawn(QWidget* shown_widget, const std::string& name, const QImage& under) {
    ++checked_;
    const QPointer<QWidget> w = shown_widget;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    Comparison last;
    QImage screen, expected;
    bool exposed = false;
    for (;;) {
      run_for(60);
      if (!w) {
        ADD_FAILURE() << name << ": the window closed before the display showed it";
        return;
      }
      QWindow* window = w->windowHandle();
      exposed = w->isVisible() && window && window->isExposed();
      if (exposed) {
        const QImage drawn =
            w->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QRect rect(w->mapToGlobal(QPoint(0, 0)), w->size());
        screen = session_.capture(rect);
        const QRect shown = rect & QRect(QPoint(0, 0), session_.screen_size());
        expected = QImage(shown.size(), QImage::Format_RGB32);
        QPainter p(&expected);
        p.drawImage(QPoint(0, 0), under, shown);
        // A window cut to its rounded outline shows what lay under it outside the cut.
        if (!w->mask().isEmpty())
          p.setClipRegion(w->mask().translated(rect.topLeft() - shown.topLeft()));
        p.drawImage(rect.topLeft() - shown.topLeft(), drawn);
        p.end();
        last = compare(expected, screen);
        if (last.same >= kSame && last.black <= kBlack) break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        if (!exposed) {
          ADD_FAILURE() << name << ": the window is not shown on the display ("
                        << (w->isVisible() ? "visible" : "hidden") << ", "
                        << (w->windowHandle() ? "not exposed" : "no native window") << ")";
          return;
        }
        save(name + "-FAILED", screen, expected);
        ADD_FAILURE() << name
                      << ": the display does not show what the window drew: " << 100 * last.same
                      << " % the same, " << 100 * last.black << " % black, " << 100 * last.root
                      << " % the bare root (images in " << shots_.toStdString() << ")";
        return;
      }
    }
    save(name, screen, expected);
    summary_ << name << ": " << 100 * last.same << " % the same\n";
    last_screen_ = screen;
    EXPECT_LT(uniform_share(screen), kMostlyOneColour)
        << name << ": the display shows the window filled with one colour";
  }

  // What the display showed of the window last compared.
  const QImage& last_screen() const { return last_screen_; }

  // A window shown while another window of the program lies under it must show what it shows
  // alone: `alone` is the same window's image on the display with nothing of the program under
  // it (the margins of a screen's edge aside, both images are the window's own).
  void expect_same_as_alone(const std::string& name, const QImage& over, const QImage& alone) {
    const Comparison c = compare(alone, over);
    EXPECT_GE(c.same, kSameAsAlone)
        << name << ": drawn over the main window it shows " << 100 * c.same
        << " % of what it shows alone, " << 100 * c.black << " % black";
  }

  // Each visible select of `window`: its list dropped down, compared, and closed again.
  void expect_select_lists(QWidget* window, const std::string& name) {
    int n = 0;
    for (QWidget* child : window->findChildren<QWidget*>()) {
      auto* select = dynamic_cast<kit::Select*>(child);
      if (!select || !select->isVisible() || select->items().empty()) continue;
      const QImage under = whole_screen();
      select->open_menu();
      const QPointer<QMenu> list = select->menu();
      if (!list) {
        ADD_FAILURE() << name << ": a select opened no list";
        continue;
      }
      const std::string list_name = name + "-list-" + std::to_string(++n);
      expect_shown_as_drawn(list, list_name, under);
      if (list) {
        EXPECT_EQ(list->actions().size(), static_cast<qsizetype>(select->items().size()))
            << list_name;
        EXPECT_GE(list->width(), select->width()) << list_name << ": narrower than its box";
        list->close();
      }
      run_for(100);
    }
  }

  QImage whole_screen() const {
    return session_.capture(QRect(QPoint(0, 0), session_.screen_size()));
  }
  int checked() const { return checked_; }

 private:
  void save(const std::string& name, const QImage& screen, const QImage& expected) const {
    screen.save(QString("%1/%2-screen.png").arg(shots_, QString::fromStdString(name)));
    expected.save(QString("%1/%2-drawn.png").arg(shots_, QString::fromStdString(name)));
  }

  XSession& session_;
  QString shots_;
  int checked_ = 0;
  QImage last_screen_;

 public:
  ~DisplayWalk() {
    QFile file(shots_ + "/summary.txt");
    if (file.open(QIODevice::WriteOnly)) file.write(QByteArray::fromStdString(summary_.str()));
  }

 private:
  std::ostringstream summary_;
};

template <class T>
T* find_view(QWidget* window) {
  for (QWidget* w : window->findChildren<QWidget*>())
    if (auto* view = dynamic_cast<T*>(w)) return view;
  return nullptr;
}

QWidget* open_window(app::QtWindowSystem& windows, const hud::WindowOptions& options) {
  auto opened = windows.open(options);
  if (!opened.ok()) {
    ADD_FAILURE() << "open " << hud::window_name(options.kind) << ": " << opened.error();
    return nullptr;
  }
  return windows.window(opened.value().handle);
}

void close_window(QWidget* window) {
  window->close();
  run_for(200);
}

// The program's windows and panels, built the way start-up builds them, on a display of their
// own; every state a person meets on the way is compared.
void walk_the_program(WindowManager manager) {
  test::TempHome home;
  test::EnvGuard env;
  env.set("HOME", home.home().string());
  env.set("TMPDIR", home.tmp().string());
  env.set("XDG_RUNTIME_DIR", home.runtime().string());
  // Nothing may reach a real server: every request is refused on loopback.
  env.set("TALVO_API_URL", "http://127.0.0.1:9");
  env.set("TALVO_SERVER_URL", "ws://127.0.0.1:9/v1/stream");

  std::string error;
  auto session = XSession::start(manager, &error);
  ASSERT_TRUE(session) << error;
  env.set("DISPLAY", session->display_name());
  env.set("QT_QPA_PLATFORM", "xcb");
  {
    int argc = 1;
    char name[] = "tests_display";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    app.setQuitOnLastWindowClosed(false);
    kit::set_asset_source(std::make_shared<const assets::Assets>());
    app::init_widget_kit();
    theme::load_all_themes(kit::theme());
    EXPECT_EQ(kit::display_composes(), manager == WindowManager::OpenboxComposited);

    base::QtExecutor executor;
    DroppedBackground background;
    config::Config defaults;
    defaults.ui_language = "en";
    defaults.save();
    auto config = base::Shared<config::Config>::make(config::Config::load());
    theme::apply_theme(config.borrow()->theme, config.borrow()->appearance_mode, kit::theme());
    i18n::init("en");
    auto auth = base::Shared<auth::AuthState>::make(auth::AuthState::from_config(*config.borrow()));
    auto history = base::Shared<history::HistoryStore>::make(history::HistoryStore::open());
    auto dictionary =
        base::Shared<dictionary::DictionaryStore>::make(dictionary::DictionaryStore::load());
    auto updater = updater::Updater::create(executor);
    auto [commands, receiver] = make_command_channel();
    auto windows = app::make_window_system({executor, background, config, history, dictionary, auth,
                                            nullptr, nullptr, updater, commands});
    DisplayWalk walk(*session, manager);

    // What a run of the program with a display opens before any of its own windows: the
    // development window of the simulated desktop, in front, and the display-wide keys on a
    // connection of their own. Both stay for the whole walk, so every window and list below is
    // seen as a person sees it in such a run.
    QImage under = walk.whole_screen();
    auto dev_window = os::linux_desktop::open_dev_window();
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->objectName() == os::linux_desktop::kDevWindowId)
        walk.expect_shown_as_drawn(top, "dev-window", under);
    auto keys = os::linux_desktop::feed_simulated_keyboard(session->display_name());
    ASSERT_TRUE(keys.ok()) << keys.error();

    // The main window: its pages, and the settings panel over them.
    std::map<std::string, QImage> over_main;
    under = walk.whole_screen();
    if (QWidget* w = open_window(*windows, main_window::window_options(false))) {
      auto* view = find_view<main_window::MainWindowView>(w);
      ASSERT_NE(view, nullptr);
      walk.expect_shown_as_drawn(w, "main-home", under);
      // A tooltip, in the theme's colours: its corners show what lies under it, never black.
      {
        const QImage under_tip = walk.whole_screen();
        QToolTip::showText(w->mapToGlobal(QPoint(w->width() / 2, w->height() / 2)),
                           "Words learnt from your corrections", w);
        QWidget* tip = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
          if (top->inherits("QTipLabel") && top->isVisible()) tip = top;
        if (tip)
          walk.expect_shown_as_drawn(tip, "tooltip", under_tip);
        else
          ADD_FAILURE() << "the tooltip did not show";
        QToolTip::hideText();
        run_for(100);
      }
      view->navigate(main_window::Page::History);
      walk.expect_shown_as_drawn(w, "main-history", under);
      view->navigate(main_window::Page::Dictionary);
      walk.expect_shown_as_drawn(w, "main-dictionary", under);
      view->open_settings();
      walk.expect_shown_as_drawn(w, "main-settings-panel", under);
      walk.expect_select_lists(w, "main-settings-panel");
      view->close_settings();
      view->navigate(main_window::Page::Home);

      // What the tray opens while the main window is open: Settings, Settings on its About tab
      // (Check for Updates…) and the onboarding (Re-run setup), each over the main window.
      under = walk.whole_screen();
      if (QWidget* s = open_window(*windows, settings::window_options())) {
        auto* settings_view = find_view<settings::SettingsView>(s);
        ASSERT_NE(settings_view, nullptr);
        walk.expect_shown_as_drawn(s, "over-main-settings", under);
        over_main["settings-general"] = walk.last_screen();
        walk.expect_select_lists(s, "over-main-settings");
        settings_view->set_tab(settings::SettingsTab::About);
        walk.expect_shown_as_drawn(s, "over-main-settings-about", under);
        over_main["settings-about"] = walk.last_screen();
        close_window(s);
      }
      under = walk.whole_screen();
      if (QWidget* o = open_window(*windows, settings::onboarding_window_options())) {
        walk.expect_shown_as_drawn(o, "over-main-onboarding", under);
        over_main["onboarding-step-0"] = walk.last_screen();
        walk.expect_select_lists(o, "over-main-onboarding");
        close_window(o);
      }
      close_window(w);
    }
    const auto same_as_over_main = [&](const std::string& name) {
      if (auto it = over_main.find(name); it != over_main.end())
        walk.expect_same_as_alone(name, it->second, walk.last_screen());
    };

    // The settings window, every tab, every select's list.
    under = walk.whole_screen();
    if (QWidget* w = open_window(*windows, settings::window_options())) {
      auto* view = find_view<settings::SettingsView>(w);
      ASSERT_NE(view, nullptr);
      const std::pair<settings::SettingsTab, const char*> tabs[] = {
          {settings::SettingsTab::General, "settings-general"},
          {settings::SettingsTab::Recording, "settings-recording"},
          {settings::SettingsTab::Account, "settings-account"},
          {settings::SettingsTab::About, "settings-about"}};
      for (const auto& [tab, name] : tabs) {
        view->set_tab(tab);
        walk.expect_shown_as_drawn(w, name, under);
        same_as_over_main(name);
        walk.expect_select_lists(w, name);
      }
      close_window(w);
    }

    // The onboarding, step by step.
    under = walk.whole_screen();
    if (QWidget* w = open_window(*windows, settings::onboarding_window_options())) {
      auto* view = find_view<settings::OnboardingView>(w);
      ASSERT_NE(view, nullptr);
      for (std::uint32_t step = 0; step < settings::kOnboardingStepCount; ++step) {
        view->go_to_step(step);
        const std::string name = "onboarding-step-" + std::to_string(step);
        walk.expect_shown_as_drawn(w, name, under);
        same_as_over_main(name);
        walk.expect_select_lists(w, name);
      }
      close_window(w);
    }

    // The sign-in window.
    under = walk.whole_screen();
    if (QWidget* w = open_window(*windows, settings::login_window_options())) {
      walk.expect_shown_as_drawn(w, "login", under);
      close_window(w);
    }

    // The capsule with a face that holds still, its hint above it, and the panels. The state
    // comes first: the capsule's view reads it until the last copy of the surface is gone.
    hud::HudState state;
    auto panels = std::make_shared<panels::PanelSurface>(executor);
    auto opened = capsule_window::CapsuleSurface::open(executor, config);
    ASSERT_TRUE(opened.ok()) << opened.error();
    auto capsule = opened.value();
    state.capsule_phase = hud::PhaseErrorFace{"Timed out", std::nullopt, 1};
    capsule->view().attach([&state]() -> const hud::HudState* { return &state; },
                           [](const hud::CapsuleEvent&) {});
    panels->set_capsule_frame([capsule] { return std::optional(capsule->panel().frame()); });
    under = walk.whole_screen();
    capsule->show_bottom_center(48);
    walk.expect_shown_as_drawn(&capsule->view(), "capsule", under);

    under = walk.whole_screen();
    auto hint = capsule->open_hint("Press again to stop", config::AppearanceMode::Auto, {150, 24});
    ASSERT_TRUE(hint.ok());
    ASSERT_TRUE(capsule->place_hint(hint.value()));
    for (QWidget* top : QApplication::topLevelWidgets())
      if (dynamic_cast<capsule_window::HintView*>(top) && top->isVisible())
        walk.expect_shown_as_drawn(top, "capsule-hint", under);
    capsule->close_hint(hint.value());
    run_for(100);

    const auto panel_shot = [&](base::Result<hud::PanelId, std::string> id, hud::Anchor anchor,
                                hud::Placement placement, const std::string& name) {
      ASSERT_TRUE(id.ok()) << name << ": " << id.error();
      const QImage before = walk.whole_screen();
      ASSERT_TRUE(panels->place_anchored(id.value(), anchor, placement)) << name;
      kit::View* view = panels->view(id.value());
      ASSERT_NE(view, nullptr) << name;
      walk.expect_shown_as_drawn(view->window(), name, before);
      panels->close_panel(id.value());
      run_for(100);
    };
    panel_shot(panels->open_toast("Copied to the clipboard", std::nullopt, std::nullopt, {170, 30}),
               hud::Anchor::Capsule, hud::Placement::Pill, "toast");
    const feedback::CardSpec card = feedback::card_spec(feedback::FeedbackKind::Timeout, 1);
    panel_shot(panels->open_card(card, std::nullopt, {300, card::estimate_height(card)}),
               hud::Anchor::Capsule, hud::Placement::CardAbove, "card");
    panel_shot(panels->open_update_prompt("Version 0.4.0 is ready", std::nullopt, {190, 30}),
               hud::Anchor::None, hud::Placement::Pill, "update-prompt");
    capsule->order_out();

    EXPECT_GE(walk.checked(), 20);
    keys.value().reset();
    dev_window.reset();
    panels.reset();
    capsule.reset();
    windows.reset();
    for (QWidget* top : QApplication::topLevelWidgets()) top->close();
    run_for(100);
  }
}

TEST(DisplayShowsWhatWasDrawn, WithoutAWindowManager) { walk_the_program(WindowManager::Absent); }

TEST(DisplayShowsWhatWasDrawn, WithOpenbox) { walk_the_program(WindowManager::Openbox); }

TEST(DisplayShowsWhatWasDrawn, WithOpenboxAndACompositor) {
  walk_the_program(WindowManager::OpenboxComposited);
}

}  // namespace
}  // namespace tq
