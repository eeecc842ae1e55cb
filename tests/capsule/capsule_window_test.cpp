/*
 * Checks the geometry, window options and panel setup of the floating capsule window, then drives
 * a CapsuleSurface through showing, hiding, hints, mouse pass-through and fading. The first tests
 * call free functions on plain values or on a SimPanel that records the calls it receives.
 * SurfaceTest hands such a panel to a surface and keeps a raw pointer to see what the surface
 * forwards. The last two tests open a Qt window with CapsuleSurface::open, since they look at hide
 * events, native window flags and platform messages.
 */
#include "capsule/capsule_window.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include "base/main_thread.h"
#include "capsule/capsule_view.h"
#include "capsule_app.h"
#include "core/logging.h"
#include "os/desktop.h"
#include "os/panel.h"
#include "os/sim/workspace.h"
#include "os/sim/world.h"
#include "support/log_capture.h"
#include "support/manual_executor.h"
#include "support/sim_panel.h"

namespace tq::capsule_window {
namespace {

// The box is centred across the display and sits 48 above its bottom edge, with y growing
// downwards: (1440 - 90) / 2 = 675 and 900 - 31 - 48 = 821. The display's own origin is added, so
// the second case starts from x 1440. With no display the corner falls back to 80, 80.
TEST(CapsuleWindow, InitialBounds) {
  EXPECT_EQ(initial_bounds(Bounds{0, 0, 1440, 900}), (Bounds{675, 821, 90, 31}));
  EXPECT_EQ(initial_bounds(Bounds{1440, 0, 1920, 1080}), (Bounds{1440 + 915, 1001, 90, 31}));
  EXPECT_EQ(initial_bounds(std::nullopt), (Bounds{80, 80, 90, 31}));
}

TEST(CapsuleWindow, OptionsOpenHiddenUnfocusedAndFixed) {
  const WindowOptions o = window_options(Bounds{675, 821, 90, 31});
  EXPECT_EQ(o.bounds, (Bounds{675, 821, 90, 31}));
  EXPECT_FALSE(o.titlebar);
  EXPECT_FALSE(o.focus);
  EXPECT_FALSE(o.show);
  EXPECT_FALSE(o.movable);
  EXPECT_FALSE(o.resizable);
  EXPECT_FALSE(o.minimizable);
  EXPECT_FALSE(o.has_min_size);
  EXPECT_TRUE(o.transparent);
}

// The recorded list is compared whole, so moving, adding or dropping a call in apply_panel_surgery
// fails here. Only the low four bits of the style mask are cleared: 0x8F becomes 0x80, the 128 in
// the list, and 337 is 0x151 in decimal.
TEST(CapsuleWindow, PanelSurgeryInOrder) {
  SimPanel panel({675, 48, 90, 31}, 0x8F, true);
  apply_panel_surgery(panel);
  const std::vector<std::string> expected = {"style mask 128",
                                             "separator 1",
                                             "key only if needed yes",
                                             "opaque no",
                                             "shadow no",
                                             "level 101",
                                             "hides on deactivate no",
                                             "movable no",
                                             "movable by background no",
                                             "excluded from windows menu yes",
                                             "collection 337"};
  EXPECT_EQ(panel.calls, expected);
  EXPECT_EQ(panel.style_mask(), 0x80u);
  EXPECT_EQ(panel.collection_behavior, 0x151u);

  // With the last argument false the key-only-if-needed call is left out, hence one call fewer.
  SimPanel window({0, 0, 90, 31}, 0x0F, false);
  apply_panel_surgery(window);
  EXPECT_EQ(window.style_mask(), 0u);
  EXPECT_FALSE(window.becomes_key_only_if_needed);
  EXPECT_EQ(window.calls.size(), expected.size() - 1);
}

class SurfaceTest : public ::testing::Test {
 protected:
  SurfaceTest() {
    test::capsule_app();
    base::set_main_thread();
    os::sim::workspace().set_screens({{0, 25, 1440, 850}});
    auto sim = std::make_unique<SimPanel>(os::ScreenRect{675, 48, 90, 31});
    // Taken before the move below, after which sim is null; the pointer is good only while the
    // surface keeps the panel.
    panel = sim.get();
    surface = std::make_shared<CapsuleSurface>(
        exec, base::Shared<config::Config>::make(config::Config::defaults()), std::move(sim),
        new CapsuleView(exec, base::Shared<config::Config>::make(config::Config::defaults())),
        true);
  }
  // First: the desktop outlives everything the test builds on it.
  os::sim::FreshWorld world;
  // Declared before the surface, so it is destroyed after the surface that was given it.
  test::ManualExecutor exec;
  SimPanel* panel = nullptr;
  std::shared_ptr<CapsuleSurface> surface;
};

TEST_F(SurfaceTest, ShowCentresAtTheBottomAndOrdersFront) {
  surface->show_bottom_center(kCapsuleMargin);
  EXPECT_EQ(panel->frame().x, 675);
  // Here y counts up from the bottom of the screen area, so the margin is added to its origin: 25
  // + 48 = 73, and the panel's height plays no part.
  EXPECT_EQ(panel->frame().y, 25 + 48);
  EXPECT_TRUE(panel->visible);
  EXPECT_EQ(panel->calls.back(), "order front");

  // A second reveal re-centres on the new main screen and keeps the level.
  os::desktop().panels.set_level(*panel, 101);
  os::sim::workspace().set_screens({{100, 0, 1000, 700}});
  surface->show_bottom_center(kCapsuleMargin);
  EXPECT_EQ(panel->frame().x, 100 + 455);
  EXPECT_EQ(panel->frame().y, 48);
  EXPECT_EQ(panel->level, 101);
}

TEST_F(SurfaceTest, ForwardsTheCapsuleHalfToThePanel) {
  surface->disable_shadow();
  EXPECT_FALSE(panel->has_shadow);
  surface->apply_panel_surgery();
  EXPECT_EQ(panel->level, 101);
  surface->set_alpha(0.25f);
  EXPECT_EQ(surface->alpha(), 0.25f);
  surface->set_ignores_mouse(true);
  EXPECT_TRUE(panel->ignores_mouse);
  surface->order_out();
  EXPECT_FALSE(panel->visible);
  EXPECT_TRUE(surface->has_native_window());

  // Watchers are told by two routes, a direct appearance_changed() and a palette change reaching
  // the view. sendEvent delivers at once, so the count can be read straight after it.
  int changes = 0;
  surface->watch_appearance([&] { ++changes; });
  surface->appearance_changed();
  EXPECT_EQ(changes, 1);
  QEvent palette(QEvent::PaletteChange);
  QCoreApplication::sendEvent(&surface->view(), &palette);
  EXPECT_EQ(changes, 2);
}

TEST_F(SurfaceTest, HintPanelsOpenPlaceAndClose) {
  auto id = surface->open_hint("…去公园吧", config::AppearanceMode::Dark, {64, 24});
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(surface->hint_text(id.value()), "…去公园吧");
  EXPECT_TRUE(surface->place_hint(id.value()));
  surface->close_hint(id.value());
  EXPECT_FALSE(surface->hint_text(id.value()).has_value());
  surface->close_hint(id.value());  // unknown now: ignored
  EXPECT_FALSE(surface->place_hint(id.value()));
}

// Whether the capsule takes the mouse changes while it is shown (its buttons come and go): the
// window stays mapped throughout. Unmapping and mapping it again raced the window manager, which
// could leave the capsule off the screen for good.
TEST(CapsuleWindow, TakingOrIgnoringTheMouseKeepsTheWindowShown) {
  test::capsule_app();
  test::ManualExecutor exec;
  auto opened =
      CapsuleSurface::open(exec, base::Shared<config::Config>::make(config::Config::defaults()));
  ASSERT_TRUE(opened.ok());
  auto surface = opened.value();
  surface->show_bottom_center(kCapsuleMargin);
  QWidget& window = surface->view();
  ASSERT_TRUE(window.isVisible());
  ASSERT_NE(window.windowHandle(), nullptr);

  struct HideCounter : QObject {
    int hides = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Hide) ++hides;
      return false;
    }
  } counter;
  window.installEventFilter(&counter);
  // Goes on, off and on again to cover both directions. QWidget::setWindowFlags hides a shown
  // window, so the widget's flags, the native window's flags and the mouse attribute must all
  // change without that side effect.
  for (bool ignores : {true, false, true}) {
    SCOPED_TRACE(ignores);
    surface->set_ignores_mouse(ignores);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowFlags().testFlag(Qt::WindowTransparentForInput), ignores);
    EXPECT_EQ(window.windowHandle()->flags().testFlag(Qt::WindowTransparentForInput), ignores);
    EXPECT_EQ(window.testAttribute(Qt::WA_TransparentForMouseEvents), ignores);
  }
  EXPECT_EQ(counter.hides, 0);
  window.removeEventFilter(&counter);
  surface->order_out();
}

// The offscreen platform cannot fade or raise a window and says so on every call; the log keeps
// one line of each notice, not one per frame.
TEST(CapsuleFade, LeavesAtMostOneLinePerPlatformNotice) {
  test::capsule_app();
  test::LogCapture logs;
  // Routes Qt's own messages into the log, where the capture made above can see them.
  logging::install_qt_message_handler();
  test::ManualExecutor exec;
  auto opened =
      CapsuleSurface::open(exec, base::Shared<config::Config>::make(config::Config::defaults()));
  ASSERT_TRUE(opened.ok());
  auto surface = opened.value();
  // Two takes' worth of fading in and out, as the controller steps it every 17 ms.
  for (int take = 0; take < 2; ++take) {
    surface->set_alpha(0.0f);
    surface->panel().order_front_regardless();
    // Each take sets alpha 25 times: once to 0, then 1/12 up to 1, then 11/12 down to 0. Over two
    // takes a notice per call would leave 50 lines.
    for (int step = 1; step <= 12; ++step) surface->set_alpha(static_cast<float>(step) / 12);
    for (int step = 1; step <= 12; ++step) surface->set_alpha(1.0f - static_cast<float>(step) / 12);
    surface->order_out();
  }
  // The handler is process-wide; null puts Qt's default back for the tests that follow.
  qInstallMessageHandler(nullptr);

  std::map<std::string, int> lines;
  for (const auto& e : logs.events()) {
    if (!logging::is_platform_notice(e.message)) continue;
    ++lines[e.message];
    EXPECT_EQ(e.level, log::Level::Debug) << e.message;
  }
  for (const auto& [message, count] : lines) EXPECT_LE(count, 1) << message;
  for (const auto& e : logs.at_level(log::Level::Warn))
    ADD_FAILURE() << e.target << ": " << e.message;
}

}  // namespace
}  // namespace tq::capsule_window
