/*
 * Checks what a box tree paints by recording it: tests build boxes, size them by hand, run
 * paint_tree() into a RecordingPainter and read back the operations in paint order. No window is
 * shown and no event loop runs, so a box with children needs layout_now() before it is painted.
 * The fixture keeps FixedMetrics installed, which makes text sizes exact numbers, and puts the
 * shared theme back to light after each test.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>

#include "kit/box.h"
#include "kit/icon.h"
#include "kit/paint_tree.h"
#include "kit/recording_painter.h"
#include "kit/text.h"
#include "kit/theme.h"
#include "kit_fixtures.h"

namespace tq::kit {
namespace {

constexpr float kTol = 1e-4f;

void expect_rect(const RectF& got, const RectF& want) {
  EXPECT_NEAR(got.x, want.x, kTol);
  EXPECT_NEAR(got.y, want.y, kTol);
  EXPECT_NEAR(got.w, want.w, kTol);
  EXPECT_NEAR(got.h, want.h, kTol);
}

// The large shadow of the modal and the settings panel.
std::vector<Shadow> large_shadow() {
  // Fields are x offset, y offset, blur, spread and colour. A negative spread pulls the shadow in
  // on every side, here by 3 and 4.
  return {{0, 10, 15, -3, Rgba::black(0.1f)}, {0, 4, 6, -4, Rgba::black(0.1f)}};
}

class KitPaint : public ::testing::Test {
 protected:
  KitPaint() { test::kit_app(); }
  // The theme is shared by the whole process, so a dark mode left behind would change the colours
  // later tests see.
  void TearDown() override {
    theme().set_mode(ThemeMode::Light);
    theme().set_system_appearance(Appearance::Light);
  }
  test::FixedMetricsScope metrics_;
};

TEST_F(KitPaint, ParentPaintsTwoShadowLayersWithSpreadUnderTheChild) {
  BoxStyle ps;
  ps.padding = Edges::all(20);
  ps.background = Rgba::hex(0xFFFFFFFF);
  Box parent(ps);
  BoxStyle cs;
  cs.radii = Corners::all(18);
  cs.background = Rgba::hex(0xFCFBF7FF);
  auto* card = parent.add(new Box(cs));
  card->set_item(fixed_item(200, 100));
  card->set_shadows(large_shadow());
  parent.resize(400, 300);
  parent.layout_now();

  RecordingPainter p;
  paint_tree(&parent, p);
  const auto& ops = p.ops();
  ASSERT_EQ(ops.size(), 4u);
  ASSERT_TRUE(std::holds_alternative<Quad>(ops[0]));
  // CSS order: the first shadow lies on top, so it is painted second.
  const auto& lower = std::get<ShadowQuad>(ops[1]);
  const auto& upper = std::get<ShadowQuad>(ops[2]);
  // The second shadow: 20 + 4 = 24 across, 20 + 4 + 4 = 28 down, 200 - 8 by 100 - 8, and the
  // radius shrinks with the spread from 18 to 14.
  expect_rect(lower.rect, {24, 28, 192, 92});
  EXPECT_EQ(lower.radii, Corners::all(14));
  EXPECT_FLOAT_EQ(lower.blur, 6);
  expect_rect(upper.rect, {23, 33, 194, 94});
  EXPECT_EQ(upper.radii, Corners::all(15));
  EXPECT_FLOAT_EQ(upper.blur, 15);
  EXPECT_EQ(upper.color, Rgba::black(0.1f));
  const auto& child = std::get<Quad>(ops[3]);
  expect_rect(child.rect, {20, 20, 200, 100});
  EXPECT_EQ(child.radii, Corners::all(18));
}

TEST_F(KitPaint, ClippingBoxClipsItsChildrenToTheRoundedPaddingBox) {
  BoxStyle gs;
  gs.direction = Direction::Column;
  gs.radii = Corners::all(11);
  gs.border_widths = Edges::all(1);
  gs.border = key("border");
  gs.background = key("secondary.background");
  gs.clip = true;
  Box group(gs);
  BoxStyle rs;
  rs.background = Rgba::black(0.04f);
  auto* row = group.add(new Box(rs));
  FlexItem it;
  it.height = Length::px(40);
  row->set_item(it);
  group.resize(300, 42);
  group.layout_now();

  RecordingPainter p;
  paint_tree(&group, p);
  const auto& ops = p.ops();
  ASSERT_EQ(ops.size(), 4u);
  const auto& frame = std::get<Quad>(ops[0]);
  EXPECT_EQ(frame.fill, theme().color("secondary.background"));
  EXPECT_EQ(frame.border, theme().color("border"));
  EXPECT_EQ(frame.border_widths, Edges::all(1));
  const auto& clip = std::get<PushClipOp>(ops[1]);
  // The clip follows the inside of the 1 px border: 300 - 2 by 42 - 2, with the radius reduced
  // from 11 to 10. It has to be closed after the last child, or what is painted next would be
  // clipped too.
  expect_rect(clip.rect, {1, 1, 298, 40});
  EXPECT_EQ(clip.radii, Corners::all(10));
  expect_rect(std::get<Quad>(ops[2]).rect, {1, 1, 298, 40});
  EXPECT_TRUE(std::holds_alternative<PopClipOp>(ops[3]));
}

TEST_F(KitPaint, ModalSitsCentredOnADimmedScrimOverThePage) {
  BoxStyle root_style;
  root_style.background = key("background");
  Box root(root_style);
  TextStyle title;
  title.font.size = 17;
  title.font.weight = 600;
  auto* page = root.add(new Text("Dictionary"));
  page->set_item(fill_item());
  auto* scrim = root.add(new Overlay());
  BoxStyle ms;
  ms.direction = Direction::Column;
  ms.padding = Edges::all(22);
  ms.radii = Corners::all(18);
  ms.border_widths = Edges::all(1);
  ms.border = key("border");
  ms.background = key("background");
  auto* modal = scrim->add(new Box(ms));
  FlexItem mi;
  mi.width = Length::px(440);
  modal->set_item(mi);
  modal->set_shadows(large_shadow());
  modal->set_blocks_mouse(true);
  modal->add(new Text("Add to dictionary", title));
  root.resize(920, 640);
  root.layout_now();

  RecordingPainter p;
  paint_tree(&root, p);
  const auto quads = p.all<Quad>();
  // The root box, the scrim and the modal; texts are recorded as TextRun and do not count here.
  ASSERT_EQ(quads.size(), 3u);
  expect_rect(quads[1].rect, {0, 0, 920, 640});
  EXPECT_EQ(quads[1].fill, Rgba::black(0.45f));
  // Border, padding, a 17 px line (× 1.25), padding, border; 440 wide; centred.
  const float h = 1 + 22 + 21.25f + 22 + 1;
  // The height comes to 67.25, so the modal starts (640 - 67.25) / 2 = 286.375 down and (920 -
  // 440) / 2 = 240 across.
  expect_rect(quads[2].rect, {240, (640 - h) / 2, 440, h});
  // The page text comes before the scrim, the title after the modal.
  EXPECT_LT(p.index_of_text("Dictionary"), p.index_of_text("Add to dictionary"));
  const auto shadows = p.all<ShadowQuad>();
  ASSERT_EQ(shadows.size(), 2u);
  expect_rect(shadows[1].rect, {243, (640 - h) / 2 + 13, 434, h - 6});
}

TEST_F(KitPaint, HoverTintReplacesTheBackgroundWhilePointerIsOver) {
  BoxStyle s;
  s.radii = Corners::all(7);
  s.hover_background = Rgba::black(0.05f);
  Box button(s);
  button.resize(28, 28);
  {
    RecordingPainter p;
    paint_tree(&button, p);
    EXPECT_TRUE(p.ops().empty());
  }
  // Sent straight to the box, so hovering does not depend on a real pointer or a visible window.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(&button, &enter);
  EXPECT_TRUE(button.hovered());
  RecordingPainter p;
  paint_tree(&button, p);
  const auto quads = p.all<Quad>();
  ASSERT_EQ(quads.size(), 1u);
  EXPECT_EQ(quads[0].fill, Rgba::black(0.05f));
  EXPECT_EQ(quads[0].radii, Corners::all(7));
}

TEST_F(KitPaint, ThemeKeysFollowTheModeOnTheNextPaintWithoutARebuild) {
  BoxStyle s;
  s.background = key("muted.background");
  Box box(s);
  auto* icon = box.add(new Icon("talvo-quorl/icons/x.svg", 15, key("muted.foreground")));
  box.resize(40, 40);
  box.layout_now();
  theme().set_system_appearance(Appearance::Dark);
  // The same tree is painted three times and only the mode changes, so colours must be looked up
  // from the key at paint time, not stored when the box was built.
  for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark, ThemeMode::System}) {
    theme().set_mode(mode);
    RecordingPainter p;
    paint_tree(&box, p);
    EXPECT_EQ(p.all<Quad>().at(0).fill, theme().active().colors.at("muted.background"));
    const auto icons = p.all<IconDraw>();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].path, icon->path());
    EXPECT_EQ(icons[0].color, theme().active().colors.at("muted.foreground"));
    expect_rect(icons[0].rect, {0, 0, 15, 15});
  }
  // Without a difference between the two themes the loop could pass even if the first colour were
  // kept.
  EXPECT_NE(theme().find("Default Light")->colors.at("muted.background"),
            theme().find("Default Dark")->colors.at("muted.background"));
}

TEST_F(KitPaint, HiddenChildrenTakeNoSpaceAndPaintNothing) {
  BoxStyle s;
  s.gap = 10;
  Box row(s);
  auto* a = row.add(new Text("a"));
  auto* b = row.add(new Text("b"));
  auto* c = row.add(new Text("c"));
  b->hide();
  row.resize(100, 20);
  row.layout_now();
  RecordingPainter p;
  paint_tree(&row, p);
  const auto runs = p.all<TextRun>();
  ASSERT_EQ(runs.size(), 2u);
  // One gap of 10, not two: the hidden child gives up its gap along with its width.
  EXPECT_FLOAT_EQ(runs[1].box.x, a->content_width() + 10);
  EXPECT_EQ(runs[1].text, "c");
  (void)c;
}

}  // namespace
}  // namespace tq::kit
