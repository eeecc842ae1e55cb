/*
 * Checks the views inside the pills without a surface: the toast, the terms toast and the update
 * prompt. Each test builds a view, gives it the size its window would get, lays it out through
 * show_laid_out and then reads styles, child items and geometry. Clicks go to elements found by
 * object name, and the commands they send are drained from a channel. Layout has to come before
 * geometry checks and clicks, since both depend on the final positions.
 */
#include <QApplication>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hud/panel_layout.h"
#include "i18n/i18n.h"
#include "kit/icon.h"
#include "kit/text.h"
#include "panels/toast_view.h"
#include "panels/update_prompt_view.h"
#include "panels_app.h"
#include "support/manual_executor.h"
#include "ui/ui.h"

namespace tq::panels {
namespace {

using kit::Rgba;

class PanelViewTest : public ::testing::Test {
 protected:
  PanelViewTest() {
    test::panels_app();
    i18n::init("en");
  }
  // Sized as the controller sizes the window.
  template <class V>
  void show(V& view, hud::PanelSize size) {
    // The width is rounded up and the height cut, so 150.2 by 31 becomes 151 by 31.
    view.resize(static_cast<int>(std::ceil(size.width)), static_cast<int>(size.height));
    test::show_laid_out(&view);
  }

  test::ManualExecutor exec;
};

// The look shared by all three views. A radius of 9999 is far beyond half the pill's height, which
// leaves the ends fully round.
void expect_pill(const kit::BoxStyle& st) {
  EXPECT_EQ(st.direction, kit::Direction::Row);
  EXPECT_EQ(st.align, kit::Align::Center);
  EXPECT_EQ(st.radii, kit::Corners::all(9999));
  EXPECT_EQ(st.background.resolve(), Rgba::hex(0x101418FF));
  EXPECT_EQ(st.border_widths, kit::Edges::all(1));
  EXPECT_EQ(st.border.resolve(), Rgba::hex(0xFFFFFF14));
}

// ASSERT_NE needs a void function and on failure leaves only this helper; the calling test goes
// on.
void expect_message(QWidget* w, const std::string& text) {
  auto* t = dynamic_cast<kit::Text*>(w);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->text(), text);
  EXPECT_EQ(t->style().font.size, 11.5f);
  EXPECT_EQ(t->style().color.resolve(), Rgba::hex(0xFAF7F0EB));
}

TEST_F(PanelViewTest, ToastIsOneMessageInTheDarkPill) {
  // The empty text runs through the same checks: the view must still hold one text item, at the
  // same distance from the edge.
  for (const std::string& text : {i18n::text("toast.take_saved"), std::string()}) {
    ToastView view(exec, text);
    show(view, hud::toast_size(text, false));
    expect_pill(view.style());
    EXPECT_EQ(view.style().padding, (kit::Edges{0, 14, 0, 14}));
    EXPECT_EQ(view.style().justify, kit::Justify::SpaceBetween);
    ASSERT_EQ(view.items().size(), 1u);
    expect_message(view.items()[0], text);
    EXPECT_EQ(view.items()[0]->geometry().x(), 1 + 14) << "inside the edge and the padding";
  }
  ToastView empty(exec, "");
  show(empty, hud::toast_size("", false));
  EXPECT_EQ(empty.size(), QSize(90, 31)) << "an empty pill of the window's size";
}

TEST_F(PanelViewTest, AToastActionSendsItsCommand) {
  auto [tx, rx] = make_command_channel();
  ToastView view(exec, "Updated to 2.0", hud::ToastAction{"History", AppCommand::OpenHistory}, tx);
  show(view, hud::toast_size("Updated to 2.0", true));
  ASSERT_TRUE(test::click(&view, "toast-action"));
  EXPECT_EQ(test::drain(rx), std::vector<AppCommand>{AppCommand::OpenHistory});
  // Without a sender the action element still exists and takes the click, and the click must do no
  // harm.
  ToastView alone(exec, "Updated to 2.0", hud::ToastAction{"History", AppCommand::OpenHistory},
                  std::nullopt);
  show(alone, hud::toast_size("Updated to 2.0", true));
  EXPECT_TRUE(test::click(&alone, "toast-action")) << "no sender: nothing is sent";
}

TEST_F(PanelViewTest, TermsToastNamesTheTermsAndCountsTheRest) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> more;
    std::optional<std::string> badge;
  };
  const Case cases[] = {
      {i18n::text("hud.dict_learned", {{"terms", "Quorl, Talvo"}}), std::nullopt, std::nullopt},
      {i18n::text("hud.dict_learned", {{"terms", "Quorl"}}), 12, "+12"},
      {i18n::text("hud.dict_learned", {{"terms", "Quorl"}}), 3, "+3"},
  };
  for (const Case& c : cases) {
    TermsToastView view(exec, c.text, c.more);
    // The controller's width: the text, then the badge and the gap.
    float width = 28 + 11.5f * static_cast<float>(c.text.size()) * 0.55f;
    // For +12 this adds 20 + 10.5 × 0.55 × 3 + 6 = 43.325. The whole width is capped at 200 when
    // the view is shown.
    if (c.badge) width += 20 + 10.5f * 0.55f * static_cast<float>(c.badge->size()) + 6;
    show(view, {std::min(200.0f, width), 31});
    expect_pill(view.style());
    EXPECT_EQ(view.style().padding, (kit::Edges{0, 14, 0, 14}));
    EXPECT_EQ(view.style().justify, kit::Justify::Center);
    EXPECT_EQ(view.style().gap, 6);
    const auto items = view.items();
    ASSERT_EQ(items.size(), c.badge ? 2u : 1u);
    expect_message(items[0], c.text);
    if (!c.badge) {
      // Centred in the pill.
      const QRect r = items[0]->geometry();
      // QRect::right() is the last pixel inside, so the right margin is width - 1 - right. With a
      // view of 100 and an item of 69 at x 15 the margins are 15 and 16; the one pixel of
      // tolerance allows for such an odd remainder.
      EXPECT_LE(std::abs(r.left() - (view.width() - 1 - r.right())), 1);
      continue;
    }
    auto* badge = dynamic_cast<kit::Box*>(items[1]);
    ASSERT_NE(badge, nullptr);
    // right() + 1 is the first pixel after the text; the gap of 6 follows.
    EXPECT_EQ(badge->geometry().left(), items[0]->geometry().right() + 1 + 6);
    EXPECT_EQ(badge->height(), 18);
    EXPECT_EQ(badge->style().padding, (kit::Edges{0, 7, 0, 7}));
    EXPECT_EQ(badge->style().radii, kit::Corners::all(9999));
    EXPECT_EQ(badge->style().background.resolve(), Rgba::hex(0xFAF7F01F));
    ASSERT_EQ(badge->items().size(), 1u);
    auto* count = dynamic_cast<kit::Text*>(badge->items()[0]);
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->text(), *c.badge);
    EXPECT_EQ(count->style().font.size, 10.5f);
    EXPECT_EQ(count->style().color.resolve(), Rgba::hex(0xFAF7F0CC));
  }
}

TEST_F(PanelViewTest, ThePromptsTextSitsBetweenItsTwoRoundButtons) {
  const std::string text = i18n::text("hud.update_ready");
  UpdatePromptView view(exec, text, std::nullopt);
  const hud::PanelSize size = hud::update_prompt_size(text);
  show(view, size);
  expect_pill(view.style());
  EXPECT_EQ(view.style().padding, (kit::Edges{0, 3, 0, 3}));
  EXPECT_EQ(view.style().gap, 9);
  const auto items = view.items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]->objectName(), "defer-update");
  expect_message(items[1], text);
  EXPECT_EQ(items[2]->objectName(), "restart-update");

  struct Case {
    QWidget* button;
    std::string icon;
    float icon_size;
    std::uint32_t icon_color;
    std::optional<std::uint32_t> fill;
    std::optional<std::uint32_t> border;
  };
  // The two buttons are opposites: the deferring one has an edge and no fill, the restarting one a
  // fill and no edge. An empty optional means the button must be without that part.
  const Case cases[] = {
      {items[0], "toast-close", 10, 0xFAF7F0FF, std::nullopt, 0xFAF7F038},
      {items[2], "toast-update", 12, 0x101418FF, 0xFAF7F0FF, std::nullopt},
  };
  for (const Case& c : cases) {
    auto* b = dynamic_cast<kit::Box*>(c.button);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size(), QSize(25, 25));
    // Neither growing nor shrinking keeps the button 25 by 25, and so round, when the text presses
    // for room.
    EXPECT_EQ(b->item().grow, 0);
    EXPECT_EQ(b->item().shrink, 0);
    EXPECT_EQ(b->style().radii, kit::Corners::all(9999));
    EXPECT_TRUE(b->style().pointer_cursor);
    EXPECT_EQ(b->style().background.is_set(), c.fill.has_value());
    if (c.fill) {
      EXPECT_EQ(b->style().background.resolve(), Rgba::hex(*c.fill));
    }
    EXPECT_EQ(b->style().border_widths.top, c.border ? 1 : 0);
    if (c.border) {
      EXPECT_EQ(b->style().border.resolve(), Rgba::hex(*c.border));
    }
    ASSERT_EQ(b->items().size(), 1u);
    auto* icon = dynamic_cast<kit::Icon*>(b->items()[0]);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->path(), ui::icon_path(c.icon));
    EXPECT_EQ(icon->width(), static_cast<int>(c.icon_size));
    // Centred in its button.
    EXPECT_EQ(icon->geometry().center(), QRect(0, 0, 25, 25).center());
  }
  // In the controller's 31-px window each button leaves 3 px above and below it, and 3 px to its
  // end of the pill inside the pill's 1-px edge.
  EXPECT_EQ(items[0]->geometry(), QRect(1 + 3, 3, 25, 25));
  // The right button starts 1 + 3 + 25 = 29 pixels before the window's end; above and below it (31
  // - 25) / 2 = 3 are left.
  EXPECT_EQ(items[2]->geometry(), QRect(view.width() - 1 - 3 - 25, 3, 25, 25));
}

TEST_F(PanelViewTest, EachPromptButtonSendsExactlyItsCommand) {
  auto [tx, rx] = make_command_channel();
  UpdatePromptView view(exec, i18n::text("hud.update_ready"), tx);
  show(view, hud::update_prompt_size(view.text()));
  ASSERT_TRUE(test::click(&view, "defer-update"));
  // drain empties the channel, so each comparison sees just the clicks made since the one before.
  EXPECT_EQ(test::drain(rx), std::vector<AppCommand>{AppCommand::DeferUpdate});
  ASSERT_TRUE(test::click(&view, "restart-update"));
  EXPECT_EQ(test::drain(rx), std::vector<AppCommand>{AppCommand::RestartUpdate});
  // Two clicks and then one drain: the view must not hold back a command it has already sent.
  ASSERT_TRUE(test::click(&view, "restart-update"));
  ASSERT_TRUE(test::click(&view, "restart-update"));
  EXPECT_EQ(test::drain(rx),
            (std::vector<AppCommand>{AppCommand::RestartUpdate, AppCommand::RestartUpdate}))
      << "a second click before the controller reacts sends again";
}

}  // namespace
}  // namespace tq::panels
