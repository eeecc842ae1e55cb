/*
 * Builds hint pills for each appearance setting and checks their colours, shape and text, then
 * checks the state of a freshly opened capsule window. HintView applies changes in a rebuild, so
 * the tests call flush_rebuild before they read style or items. The window test steps through
 * opening, ignoring the mouse, showing and hiding in that order.
 */
#include "capsule/hint_view.h"

#include <gtest/gtest.h>

#include "capsule/capsule_view.h"
#include "capsule_app.h"
#include "kit/text.h"
#include "os/appearance.h"
#include "os/desktop.h"
#include "support/manual_executor.h"

namespace tq::capsule_window {
namespace {

TEST(HintView, PillInTheCapsulePalette) {
  test::capsule_app();
  test::ManualExecutor exec;
  struct Case {
    config::AppearanceMode mode;
    std::optional<os::Appearance> app;
    std::uint32_t fill, text, border;
  };
  // A fixed mode wins over the application's appearance, as the Light row with a Dark application
  // shows; only Auto follows it. Dark yields the pale fill with dark text and Light the reverse.
  const Case cases[] = {
      {config::AppearanceMode::Dark, std::nullopt, 0xFAF7F0FF, 0x16160FFF, 0x0000001A},
      {config::AppearanceMode::Light, os::Appearance::Dark, 0x101418FF, 0xFAF7F0FF, 0xFFFFFF14},
      {config::AppearanceMode::Auto, os::Appearance::Dark, 0xFAF7F0FF, 0x16160FFF, 0x0000001A},
      {config::AppearanceMode::Auto, os::Appearance::Light, 0x101418FF, 0xFAF7F0FF, 0xFFFFFF14},
  };
  for (const auto& c : cases) {
    os::desktop().application.set_appearance(c.app);
    HintView view(exec, "…tomorrow", c.mode);
    view.flush_rebuild();
    const auto& st = view.style();
    EXPECT_EQ(st.background.resolve(), kit::Rgba::hex(c.fill)) << int(c.mode);
    EXPECT_EQ(st.border.resolve(), kit::Rgba::hex(c.border));
    EXPECT_EQ(st.border_widths, kit::Edges::all(1));
    EXPECT_EQ(st.padding, (kit::Edges{0, 9, 0, 9}));
    EXPECT_EQ(st.radii, kit::Corners::all(9999));
    EXPECT_EQ(st.justify, kit::Justify::Center);
    EXPECT_EQ(st.align, kit::Align::Center);
    ASSERT_EQ(view.items().size(), 1u);
    // The cast is unchecked: it relies on the pill's single item being a kit::Text.
    auto* text = static_cast<kit::Text*>(view.items()[0]);
    EXPECT_EQ(text->text(), "…tomorrow");
    EXPECT_EQ(text->style().font, (kit::FontSpec{10.5f, 500, {}}));
    EXPECT_EQ(text->style().color.resolve(), kit::Rgba::hex(c.text));
    EXPECT_EQ(text->style().mode, kit::TextMode::Line);
  }
  // The application appearance is shared desktop state, so it is cleared for later tests.
  os::desktop().application.set_appearance(std::nullopt);
}

TEST(HintView, NewTextRendersAgain) {
  test::capsule_app();
  test::ManualExecutor exec;
  HintView view(exec, "Press again to stop", config::AppearanceMode::Light);
  view.flush_rebuild();
  view.set_text("…去公园吧");
  view.flush_rebuild();
  // The item is fetched after the rebuild, since a pointer from before it may be stale.
  EXPECT_EQ(static_cast<kit::Text*>(view.items()[0])->text(), "…去公园吧");
}

TEST(CapsuleSurfaceOpen, OpensTheQtWindowHiddenAtTheInitialBounds) {
  test::capsule_app();
  test::ManualExecutor exec;
  auto opened =
      CapsuleSurface::open(exec, base::Shared<config::Config>::make(config::Config::defaults()));
  ASSERT_TRUE(opened.ok());
  auto surface = opened.value();
  QWidget* window = surface->view().window();
  EXPECT_EQ(window, &surface->view());  // the view is the window's root
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_EQ(window->size(), QSize(90, 31));
  // The expected place is computed from the current primary display, so the test does not depend
  // on the platform's screen size.
  const Bounds b = initial_bounds(primary_display());
  EXPECT_EQ(window->pos(), QPoint(static_cast<int>(b.x), static_cast<int>(b.y)));
  surface->set_ignores_mouse(true);
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowTransparentForInput));
  surface->panel().order_front_regardless();
  EXPECT_TRUE(window->isVisible());
  surface->set_ignores_mouse(false);
  EXPECT_TRUE(window->isVisible());
  surface->order_out();
  EXPECT_FALSE(window->isVisible());
}

}  // namespace
}  // namespace tq::capsule_window
