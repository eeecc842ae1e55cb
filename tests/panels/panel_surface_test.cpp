/*
 * Checks how a PanelSurface opens toasts, terms toasts, cards and update prompts as windows, then
 * sizes, places and closes them. A test opens a panel to get its id and usually calls
 * place_anchored, which gives the window its frame and shows it; view, frame and kind read the
 * result back. Frames are in AppKit's sense, with y growing upwards from the bottom of the screen.
 * The capsule's frame is a fixture member that a test may change between two placements.
 */
#include "panels/panel_surface.h"
#include "os/sim/world.h"

#include <QApplication>
#include <QPointer>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "hud/panel_layout.h"
#include "i18n/i18n.h"
#include "kit/text.h"
#include "os/sim/workspace.h"
#include "panels/card_view.h"
#include "panels/toast_view.h"
#include "panels/update_prompt_view.h"
#include "panels_app.h"
#include "support/manual_executor.h"

namespace tq::panels {
namespace {

using hud::Anchor;
using hud::PanelId;

// Members are destroyed in reverse order, so the surface goes before the executor it was built
// with and before the simulated world. Keep it declared below both.
class PanelSurfaceTest : public ::testing::Test {
 protected:
  PanelSurfaceTest() {
    test::panels_app();
    i18n::init("en");
    os::sim::workspace().set_screens({{0, 0, 1440, 875}});
    // The callback reads the member when it is called, so a test that moves or clears the capsule
    // changes the next placement without registering again.
    surface.set_capsule_frame([this] { return capsule; });
  }

  // Opens a toast without an action, at the size estimated for its text. The panel stays hidden
  // until a test places it.
  PanelId toast(const std::string& text) {
    auto opened =
        surface.open_toast(text, std::nullopt, std::nullopt, hud::toast_size(text, false));
    EXPECT_TRUE(opened.ok());
    return opened.value();
  }
  PanelId card(const feedback::CardSpec& spec) {
    auto opened = surface.open_card(spec, std::nullopt, {300, card::estimate_height(spec)});
    EXPECT_TRUE(opened.ok());
    return opened.value();
  }

  // First: the desktop outlives everything the test builds on it.
  os::sim::FreshWorld world;
  test::ManualExecutor exec;
  PanelSurface surface{exec};
  // The capsule's window, AppKit's frame.
  std::optional<os::ScreenRect> capsule = os::ScreenRect{675, 48, 90, 31};
};

// A missing frame equals nothing. The comparison is exact, so expected values must be rounded the
// way the surface rounds them.
bool same_rect(const std::optional<os::ScreenRect>& a, const os::ScreenRect& b) {
  return a && a->x == b.x && a->y == b.y && a->width == b.width && a->height == b.height;
}

std::string show(const std::optional<os::ScreenRect>& r) {
  if (!r) return "none";
  return std::to_string(r->x) + "," + std::to_string(r->y) + " " + std::to_string(r->width) + "x" +
         std::to_string(r->height);
}

// Opens one panel of each kind and checks its window before it is placed. Only the card may take
// the focus; the three pills must refuse it and show without activating, or a passing message
// would take the keys from the window in use.
TEST_F(PanelSurfaceTest, EachPanelIsAFramelessTopWindowOfItsSizeHoldingItsView) {
  const std::string message = i18n::text("toast.take_saved");
  const PanelId t = toast(message);
  const PanelId terms = surface.open_terms_toast("Learned Quorl", true, 4, {180, 31}).value();
  const feedback::CardSpec spec = feedback::copied_card("Hello");
  const PanelId c = card(spec);
  const std::string ready = i18n::text("hud.update_ready");
  const PanelId p =
      surface.open_update_prompt(ready, std::nullopt, hud::update_prompt_size(ready)).value();

  struct Case {
    PanelId id;
    PanelKind kind;
    QSize size;
    bool takes_focus;
  };
  // Pill widths are rounded up because a window has whole pixels: an estimate of 150.2 asks for
  // 151, where cutting the fraction could clip the text.
  const Case cases[] = {
      {t, PanelKind::Toast, QSize(std::ceil(hud::toast_size(message, false).width), 31), false},
      {terms, PanelKind::TermsToast, QSize(180, 31), false},
      {c, PanelKind::Card, QSize(300, 121), true},
      {p, PanelKind::UpdatePrompt, QSize(std::ceil(hud::update_prompt_size(ready).width), 31),
       false},
  };
  for (const Case& k : cases) {
    kit::View* view = surface.view(k.id);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(surface.kind(k.id), k.kind);
    EXPECT_TRUE(view->isWindow()) << "the view is its window's root";
    const Qt::WindowFlags flags = view->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(flags.testFlag(Qt::WindowDoesNotAcceptFocus), !k.takes_focus);
    EXPECT_EQ(view->testAttribute(Qt::WA_ShowWithoutActivating), !k.takes_focus);
    EXPECT_TRUE(view->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(view->size(), k.size);
    EXPECT_FALSE(view->isVisible()) << "shown only once placed";
  }
  EXPECT_EQ(dynamic_cast<ToastView*>(surface.view(t))->text(), message);
  auto* terms_view = dynamic_cast<TermsToastView*>(surface.view(terms));
  ASSERT_NE(terms_view, nullptr);
  EXPECT_EQ(terms_view->more(), 4u);
  EXPECT_EQ(dynamic_cast<card::QuorlCardView*>(surface.view(c))->spec(), spec);
  EXPECT_EQ(dynamic_cast<UpdatePromptView*>(surface.view(p))->text(), ready);
  EXPECT_EQ(surface.open_panels(), (std::vector<PanelId>{t, terms, c, p}));

  // With the flag false the view holds no count at all, which differs from a count of zero.
  auto unnamed = surface.open_terms_toast("Learned Quorl, Talvo", false, 0, {150, 31});
  EXPECT_EQ(dynamic_cast<TermsToastView*>(surface.view(unnamed.value()))->more(), std::nullopt);
}

// The size passed in is a floor for a pill: the window widens to what the text measures and stops
// at 200. A card keeps the size it was given, however long its text.
TEST_F(PanelSurfaceTest, APillGrowsToItsMessageUpToTheWidestPillAndACardKeepsItsSize) {
  const std::string fits_there = "Retry succeeded — copied";
  const PanelId grown =
      surface.open_toast(fits_there, std::nullopt, std::nullopt, {120, 31}).value();
  auto* text = dynamic_cast<kit::Text*>(surface.view(grown)->items().at(0));
  ASSERT_NE(text, nullptr);
  const int width = surface.view(grown)->width();
  EXPECT_GT(width, 120);
  // The two ends take 30 pixels, each a 1-pixel edge and 14 of padding, on top of the text's
  // measured width rounded up.
  EXPECT_GE(width, std::ceil(text->content_width()) + 2 * (1 + 14)) << "the whole message shows";

  const std::string long_text(80, 'x');
  const PanelId capped =
      surface.open_toast(long_text, std::nullopt, std::nullopt, hud::toast_size(long_text, false))
          .value();
  EXPECT_EQ(surface.view(capped)->width(), 200);
  const PanelId prompt =
      surface.open_update_prompt(long_text, std::nullopt, hud::update_prompt_size(long_text))
          .value();
  EXPECT_EQ(surface.view(prompt)->width(), 200);

  const PanelId narrow = surface.open_toast("OK", std::nullopt, std::nullopt, {90, 31}).value();
  EXPECT_EQ(surface.view(narrow)->width(), 90) << "never narrower than asked";

  // 240 characters, yet the width stays 300; the height is the estimate cut to whole pixels.
  const feedback::CardSpec spec = feedback::copied_card(long_text + long_text + long_text);
  const PanelId c = card(spec);
  EXPECT_EQ(surface.view(c)->size(), QSize(300, static_cast<int>(card::estimate_height(spec))));
}

// The cases run in order on the same windows, and the third depends on the second: the toast goes
// above the card where the card was last placed. Reordering the rows would change the expected
// frames.
TEST_F(PanelSurfaceTest, PlacedAgainstTheCapsuleTheCardOrTheBottomOfTheScreen) {
  const PanelId t = toast("Retry succeeded — copied");
  const double tw = surface.view(t)->width();
  const PanelId c = card(feedback::copied_card("Hello"));  // 300 × 121
  const std::string ready = i18n::text("hud.update_ready");
  const PanelId p =
      surface.open_update_prompt(ready, std::nullopt, hud::update_prompt_size(ready)).value();
  const double pw = surface.view(p)->width();

  struct Case {
    PanelId id;
    Anchor anchor;
    hud::Placement placement;
    os::ScreenRect expected;
  };
  // The capsule's centre is 675 + 90 / 2 = 720 and its top is 48 + 31 = 79, so 6 above it is 85.
  // The card starts at 720 - 300 / 2 = 570; with its bottom at 48 its top is 169, and the toast
  // above it starts at 175.
  const Case cases[] = {
      // 6 points above the capsule (675, 48, 90 × 31), centred on it.
      {t, Anchor::Capsule, hud::Placement::Pill, {std::round(720 - tw / 2), 85, tw, 31}},
      // The card's bottom edge on the capsule's.
      {c, Anchor::Capsule, hud::Placement::CardOnAnchor, {570, 48, 300, 121}},
      // A toast while the card is shown stands above the card.
      {t, Anchor::Card, hud::Placement::Pill, {std::round(720 - tw / 2), 175, tw, 31}},
      {c, Anchor::Capsule, hud::Placement::CardAbove, {570, 85, 300, 121}},
      // Without an anchor: where the capsule sits, 48 points above the bottom of the screen.
      {p, Anchor::None, hud::Placement::Pill, {std::round((1440 - pw) / 2), 48, pw, 31}},
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(surface.place_anchored(k.id, k.anchor, k.placement));
    EXPECT_TRUE(same_rect(surface.frame(k.id), k.expected))
        << show(surface.frame(k.id)) << " for placement "
        << int(static_cast<std::uint8_t>(k.placement));
    EXPECT_TRUE(surface.view(k.id)->isVisible());
  }
  EXPECT_TRUE(surface.view(t)->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_FALSE(surface.view(c)->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus))
      << "the card is not stripped: it takes the keys";
}

// Placement::Pill makes even a card refuse the focus, from the moment it is placed. Qt hides a
// window when setWindowFlags changes it, so the visibility check matters as much as the flag.
TEST_F(PanelSurfaceTest, ACardPlacedWithPlacementZeroBecomesANonActivatingPanel) {
  const PanelId c = card(feedback::card_spec(feedback::FeedbackKind::Quota, std::nullopt));
  ASSERT_TRUE(surface.place_anchored(c, Anchor::Capsule, hud::Placement::Pill));
  EXPECT_TRUE(surface.view(c)->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_TRUE(surface.view(c)->isVisible());
}

// Two fallbacks: without a capsule frame the panel is centred on the screen, 48 above its bottom;
// without an open card, Anchor::Card means the capsule.
TEST_F(PanelSurfaceTest, WithoutTheCapsulesFrameOrTheCardAPanelGoesWhereTheCapsuleSits) {
  capsule.reset();
  const PanelId t = toast("Take saved");
  const int w = surface.view(t)->width();
  const os::ScreenRect bottom{std::round((1440.0 - w) / 2), 48, static_cast<double>(w), 31};
  ASSERT_TRUE(surface.place_anchored(t, Anchor::Capsule, hud::Placement::Pill));
  EXPECT_TRUE(same_rect(surface.frame(t), bottom)) << show(surface.frame(t));
  capsule = os::ScreenRect{100, 200, 90, 31};
  ASSERT_TRUE(surface.place_anchored(t, Anchor::Card, hud::Placement::Pill))
      << "no card open: the capsule";
  // The capsule now spans 100 to 190, so its centre is 145, and 200 + 31 + 6 = 237.
  EXPECT_TRUE(
      same_rect(surface.frame(t), {std::round(145.0 - w / 2.0), 237, static_cast<double>(w), 31}))
      << show(surface.frame(t));
}

TEST_F(PanelSurfaceTest, ClosingDropsTheWindowAndUnknownPanelsAreIgnored) {
  const PanelId t = toast("Take saved");
  ASSERT_TRUE(surface.place_anchored(t, Anchor::Capsule, hud::Placement::Pill));
  // QPointer turns null when the widget is destroyed. No events are processed before the check, so
  // close_panel has to delete the window at once; deleteLater would leave the pointer set.
  QPointer<QWidget> window = surface.view(t);
  surface.close_panel(t);
  EXPECT_TRUE(window.isNull());
  EXPECT_EQ(surface.view(t), nullptr);
  EXPECT_EQ(surface.frame(t), std::nullopt);
  EXPECT_TRUE(surface.open_panels().empty());
  // A closed id and one that was never opened behave alike: closing does nothing and placing
  // returns false.
  surface.close_panel(t);
  surface.close_panel({999});
  EXPECT_FALSE(surface.place_anchored(t, Anchor::Capsule, hud::Placement::Pill));
  EXPECT_FALSE(surface.place_anchored({999}, Anchor::None, hud::Placement::Pill));
}

TEST_F(PanelSurfaceTest, TheShownCardIsTheActiveWindowWithTheFocus) {
  const PanelId c = card(feedback::card_spec(feedback::FeedbackKind::Tap, std::nullopt));
  ASSERT_TRUE(surface.place_anchored(c, Anchor::Capsule, hud::Placement::CardOnAnchor));
  QCoreApplication::processEvents();
  EXPECT_EQ(QApplication::activeWindow(), surface.view(c));
  EXPECT_EQ(QApplication::focusWidget(), surface.view(c));
}

// On a real desktop the window in front is the application dictated into: a card shows without
// asking to come forward (which tells an X11 window manager not to give it the focus), so the
// next take still finds that application, yet it accepts the focus when the person clicks it.
// Qt's offscreen platform activates every window it shows, so what is seen here is what the
// window asks of the window manager; the display tests see the window manager's answer.
TEST_F(PanelSurfaceTest, OnARealDesktopTheShownCardAsksNotToComeForwardYetTakesAClick) {
  // The fixture's surface has the default focus mode, so this test builds a second one on the same
  // executor and capsule frame.
  PanelSurface real{exec, CardFocus::OnClick};
  real.set_capsule_frame([this] { return capsule; });
  const feedback::CardSpec spec = feedback::copied_card("Hello");
  const PanelId c = real.open_card(spec, std::nullopt, {300, card::estimate_height(spec)}).value();
  const PanelId t = real.open_toast("Take saved", std::nullopt, std::nullopt,
                                    hud::toast_size("Take saved", false))
                        .value();
  // The card goes first because the toast is anchored to it.
  ASSERT_TRUE(real.place_anchored(c, Anchor::Capsule, hud::Placement::CardOnAnchor));
  ASSERT_TRUE(real.place_anchored(t, Anchor::Card, hud::Placement::Pill));
  QCoreApplication::processEvents();
  EXPECT_TRUE(real.view(c)->isVisible());
  // Two separate settings: the attribute stops activation on show, while leaving out
  // WindowDoesNotAcceptFocus lets a later click give the focus. The toast has both the attribute
  // and the flag.
  EXPECT_TRUE(real.view(c)->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_NE(QApplication::focusWidget(), real.view(c)) << "the card was given the focus";
  EXPECT_FALSE(real.view(c)->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus))
      << "a click could not give the card the focus";
  EXPECT_TRUE(real.view(t)->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_TRUE(real.view(t)->testAttribute(Qt::WA_ShowWithoutActivating));
}

}  // namespace
}  // namespace tq::panels
