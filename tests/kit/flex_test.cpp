/*
 * Checks layout_flex and flex_min_content_width as plain calculations: a container, an optional
 * width and height and a list of children go in, rectangles and a total size come out, and no
 * widget is made. Small builders make the containers and children, and the first test runs a table
 * of them through one loop. The later tests change inputs between calls, take children out of the
 * flow or ask for minimum widths. Rectangles come back at the index of their child.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/flex.h"

namespace tq::kit {
namespace {

constexpr float kFlexTol = 1e-3f;

// Minimum and content width are equal, so such a child holds its width in a narrow row; a test
// about shrinking has to lower min_content_width first. Grow, shrink and basis stay at their
// defaults.
FlexChild sized(float w, float h) {
  FlexChild c;
  c.content_width = w;
  c.min_content_width = w;
  c.content_height = h;
  return c;
}

// A zero basis with grow 1 makes the split ignore content width: what is left after gaps and fixed
// children is divided evenly among the shares.
FlexChild share() {
  FlexChild c;
  c.item.grow = 1;
  c.item.shrink = 1;
  c.item.basis = Length::px(0);
  c.content_height = 20;
  return c;
}

FlexChild fixed(float w, float h) {
  FlexChild c;
  c.item.width = Length::px(w);
  c.item.height = Length::px(h);
  c.item.shrink = 0;
  return c;
}

void expect_flex_rect(const RectF& got, const RectF& want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, kFlexTol) << what;
  EXPECT_NEAR(got.y, want.y, kFlexTol) << what;
  EXPECT_NEAR(got.w, want.w, kFlexTol) << what;
  EXPECT_NEAR(got.h, want.h, kFlexTol) << what;
}

struct LayoutCase {
  const char* name;
  FlexContainer container;
  std::optional<float> width;
  std::optional<float> height;
  std::vector<FlexChild> children;
  std::vector<RectF> rects;
  SizeF size;
};

FlexContainer row(float gap = 0, Justify justify = Justify::Start, Align align = Align::Stretch) {
  FlexContainer c;
  c.direction = Direction::Row;
  c.gap = gap;
  c.justify = justify;
  c.align = align;
  return c;
}

FlexContainer flex_column(float gap = 0, Align align = Align::Stretch) {
  FlexContainer c;
  c.direction = Direction::Column;
  c.gap = gap;
  c.align = align;
  return c;
}

FlexContainer with_padding(FlexContainer c, Edges p) {
  c.padding = p;
  return c;
}

FlexContainer wrapping(FlexContainer c) {
  c.wrap = true;
  return c;
}

TEST(FlexLayout, PlacesChildrenByTable) {
  const float third = (300.0f - 20.0f) / 3.0f;
  FlexChild grow_after_fixed = share();
  FlexChild min_clamped = share();
  // An even split of 200 would give 100 each; the minimum holds this one at 150 and the other
  // share gets the 50 left.
  min_clamped.min_content_width = 150;
  FlexChild hfw;
  // Height depends on the width given: in the column case 100 less 10 of padding on each side
  // leaves 80, and 1000 / 80 is 12.5.
  hfw.height_for_width = [](float w) { return 1000.0f / w; };
  FlexChild margin_bottom = sized(50, 10);
  // The margin lies outside the child's rectangle but counts in the column's height: 12.5 + 5 + 10
  // + 2 = 29.5.
  margin_bottom.item.margin.bottom = 2;
  FlexChild self_end = sized(20, 10);
  self_end.item.align_self = Align::End;

  // Free space decides the justify cases. Space between spreads 300 - 120 = 180 over two gaps, so
  // the children start at 0, 130 and 260; centred, 300 - 90 = 210 is halved into a start of 105;
  // at the end, 300 - 88 puts the first at 212. In the wrapping case three children and two gaps
  // take 196 of 200 and a fourth would need 264, so it opens a line at 30 + 8 = 38.
  const std::vector<LayoutCase> cases = {
      {"equal shares",
       row(10),
       300,
       40,
       {share(), share(), share()},
       {{0, 0, third, 40}, {third + 10, 0, third, 40}, {2 * third + 20, 0, third, 40}},
       {300, 40}},
      {"a fixed child, the rest shared",
       row(10),
       300,
       40,
       {fixed(80, 40), grow_after_fixed, share()},
       {{0, 0, 80, 40}, {90, 0, 100, 40}, {200, 0, 100, 40}},
       {300, 40}},
      {"a share never below its content minimum",
       row(0),
       200,
       20,
       {min_clamped, share()},
       {{0, 0, 150, 20}, {150, 0, 50, 20}},
       {200, 20}},
      {"space between",
       row(0, Justify::SpaceBetween),
       300,
       20,
       {sized(40, 20), sized(40, 20), sized(40, 20)},
       {{0, 0, 40, 20}, {130, 0, 40, 20}, {260, 0, 40, 20}},
       {300, 20}},
      {"space between with one child starts",
       row(0, Justify::SpaceBetween),
       300,
       20,
       {sized(40, 20)},
       {{0, 0, 40, 20}},
       {300, 20}},
      {"centred",
       row(10, Justify::Center),
       300,
       20,
       {sized(40, 20), sized(40, 20)},
       {{105, 0, 40, 20}, {155, 0, 40, 20}},
       {300, 20}},
      {"at the end",
       row(8, Justify::End),
       300,
       20,
       {sized(40, 20), sized(40, 20)},
       {{212, 0, 40, 20}, {260, 0, 40, 20}},
       {300, 20}},
      {"items centred on the cross axis",
       row(0, Justify::Start, Align::Center),
       100,
       50,
       {sized(20, 10), self_end},
       {{0, 20, 20, 10}, {20, 40, 20, 10}},
       {100, 50}},
      {"padding and gap",
       with_padding(row(11, Justify::Start, Align::Center), {6, 8, 18, 8}),
       300,
       std::nullopt,
       {fixed(30, 30), sized(100, 20)},
       {{8, 6, 30, 30}, {49, 11, 100, 20}},
       {300, 54}},
      {"content size when nothing is given",
       with_padding(row(4), Edges::all(2)),
       std::nullopt,
       std::nullopt,
       {sized(30, 10), sized(20, 16)},
       {{2, 2, 30, 16}, {36, 2, 20, 16}},
       {58, 20}},
      {"column stretches and asks height for width",
       with_padding(flex_column(5), Edges::symmetric(0, 10)),
       100,
       std::nullopt,
       {hfw, margin_bottom},
       {{10, 0, 80, 12.5f}, {10, 17.5f, 80, 10}},
       {100, 29.5f}},
      {"wrapping onto lines with the gap both ways",
       wrapping(row(8, Justify::Start, Align::Start)),
       200,
       std::nullopt,
       {fixed(60, 30), fixed(60, 30), fixed(60, 30), fixed(60, 30), fixed(60, 30)},
       {{0, 0, 60, 30}, {68, 0, 60, 30}, {136, 0, 60, 30}, {0, 38, 60, 30}, {68, 38, 60, 30}},
       {200, 68}},
  };
  for (const LayoutCase& c : cases) {
    const FlexResult r = layout_flex(c.container, c.width, c.height, c.children);
    ASSERT_EQ(r.rects.size(), c.rects.size()) << c.name;
    for (std::size_t i = 0; i < c.rects.size(); ++i)
      expect_flex_rect(r.rects[i], c.rects[i], std::string(c.name) + " #" + std::to_string(i));
    EXPECT_NEAR(r.size.w, c.size.w, kFlexTol) << c.name;
    EXPECT_NEAR(r.size.h, c.size.h, kFlexTol) << c.name;
  }
}

TEST(FlexLayout, ShrinksInProportionToBasisDownToMinimums) {
  FlexChild a = sized(200, 20);
  a.min_content_width = 0;
  FlexChild b = sized(100, 20);
  b.min_content_width = 0;
  // The content is 60 too wide. Shrinking is weighted by basis, 200 to 100, so the first gives up
  // 40 and the second 20.
  FlexResult r = layout_flex(row(0), 240, 20, {a, b});
  EXPECT_NEAR(r.rects[0].w, 160, kFlexTol);
  EXPECT_NEAR(r.rects[1].w, 80, kFlexTol);

  // A floor on the first moves its share of the shrinking onto the second.
  a.min_content_width = 190;
  // Only 10 can come off the first now, so the second gives up the other 50 and the row still
  // fills 240 exactly.
  r = layout_flex(row(0), 240, 20, {a, b});
  EXPECT_NEAR(r.rects[0].w, 190, kFlexTol);
  EXPECT_NEAR(r.rects[1].w, 50, kFlexTol);

  // A child that does not shrink overflows rather than shrinks.
  FlexChild stiff = fixed(300, 20);
  r = layout_flex(row(0), 240, 20, {stiff, b});
  EXPECT_NEAR(r.rects[0].w, 300, kFlexTol);
}

TEST(FlexLayout, WrappedRowTakesTheHeightItsTextNeedsAtTheSharedWidth) {
  // A title next to a wrapping subtitle: the row's height follows the subtitle's lines.
  FlexChild text;
  text.item.grow = 1;
  text.item.shrink = 1;
  text.item.basis = Length::px(0);
  text.item.min_width = 0;
  text.height_for_width = [](float w) { return w >= 200 ? 16.0f : 32.0f; };
  FlexResult wide = layout_flex(row(16), 316, std::nullopt, {text, fixed(100, 20)});
  EXPECT_NEAR(wide.rects[0].w, 200, kFlexTol);
  EXPECT_NEAR(wide.size.h, 20, kFlexTol);
  // Here 250 - 116 leaves the text 134, where it needs 32 and becomes the taller child. Its height
  // has to be asked for after the widths are shared out.
  FlexResult narrow = layout_flex(row(16), 250, std::nullopt, {text, fixed(100, 20)});
  EXPECT_NEAR(narrow.rects[0].w, 134, kFlexTol);
  EXPECT_NEAR(narrow.size.h, 32, kFlexTol);
  EXPECT_NEAR(narrow.rects[1].x, 150, kFlexTol);
}

TEST(FlexLayout, AbsoluteChildrenCoverOrPinInsideThePaddingBox) {
  FlexContainer c = flex_column();
  c.padding = Edges::all(20);
  c.border = Edges::all(1);
  FlexChild cover;
  cover.item.absolute = true;
  // Four zero insets and no size stretch the child over the area inside the border, padding
  // included: 660 - 2 by 452 - 2, starting at (1, 1).
  cover.item.left = cover.item.top = cover.item.right = cover.item.bottom = 0.0f;
  FlexChild close = fixed(28, 28);
  close.item.absolute = true;
  close.item.top = 14.0f;
  close.item.right = 16.0f;
  FlexChild flow = sized(100, 50);
  const FlexResult r = layout_flex(c, 660, 452, {flow, cover, close});
  expect_flex_rect(r.rects[0], {21, 21, 618, 50}, "in flow");
  expect_flex_rect(r.rects[1], {1, 1, 658, 450}, "cover");
  expect_flex_rect(r.rects[2], {660 - 1 - 16 - 28, 15, 28, 28}, "close button");
}

TEST(FlexLayout, OverlayCentresItsChildOverTheWindow) {
  FlexContainer scrim = flex_column(0, Align::Center);
  scrim.justify = Justify::Center;
  const FlexResult r = layout_flex(scrim, 920, 640, {fixed(660, 452)});
  expect_flex_rect(r.rects[0], {130, 94, 660, 452}, "panel");
}

TEST(FlexLayout, MinContentWidthAddsUpARowAndTakesTheWidestOfAColumn) {
  FlexChild a = sized(80, 10);
  a.min_content_width = 30;
  FlexChild b = fixed(50, 10);
  FlexContainer r = row(10);
  r.padding = Edges::symmetric(0, 5);
  // The first child counts with its minimum of 30, not its content width of 80. In the column
  // below nothing is added up and the wider minimum, 50, wins.
  EXPECT_NEAR(flex_min_content_width(r, {a, b}), 30 + 10 + 50 + 10, kFlexTol);
  EXPECT_NEAR(flex_min_content_width(flex_column(), {a, b}), 50, kFlexTol);
}

}  // namespace
}  // namespace tq::kit
