/*
 * Checks when boxes lay themselves out and how often. CountingBox counts its layout_now() calls,
 * shown_window() hands out a window whose count starts at zero, and settle() delivers the posted
 * events that carry a deferred layout. The layout tests also compare the placed rectangles with
 * what child_rects() computes for the same size, so a skipped pass shows up as well as a surplus
 * one. The last test looks at style sheets instead.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include <memory>
#include <vector>

#include "kit/box.h"
#include "kit/scroll_area.h"
#include "kit_fixtures.h"

namespace tq::kit {
namespace {

// A box that counts its layout passes.
class CountingBox final : public Box {
 public:
  explicit CountingBox(BoxStyle style = {}) : Box(std::move(style)) {}
  void layout_now() override {
    ++layouts;
    Box::layout_now();
  }
  int layouts = 0;
};

BoxStyle pass_column(float gap = 4) {
  BoxStyle s;
  s.direction = Direction::Column;
  s.gap = gap;
  s.padding = Edges::all(6);
  return s;
}

// Delivers posted events directly, with no event loop running, so a test decides when a deferred
// layout happens.
void settle() {
  for (int i = 0; i < 4; ++i) QCoreApplication::sendPostedEvents();
}

std::unique_ptr<CountingBox> shown_window() {
  test::kit_app();
  auto window = std::make_unique<CountingBox>(pass_column());
  window->setAttribute(Qt::WA_DontShowOnScreen);
  window->resize(300, 400);
  window->show();
  settle();
  // Showing and resizing may cause layouts of their own; clearing the count leaves only those a
  // test causes.
  window->layouts = 0;
  return window;
}

// Needs a box that has been laid out: value() throws for an item never placed, and an item that is
// not an Element would make the cast null.
std::vector<RectF> placed(const Box& box) {
  std::vector<RectF> out;
  for (QWidget* w : box.items()) out.push_back(dynamic_cast<Element*>(w)->placed_rect().value());
  return out;
}

TEST(LayoutPass, ABurstOfInvalidationsGivesOneLaterLayoutWithTheLayoutsGeometry) {
  auto window = shown_window();
  for (int i = 0; i < 40; ++i) {
    auto* child = window->add(new Box());
    child->set_item(fixed_item(50.0f + i, 5));
  }
  EXPECT_EQ(window->layouts, 0) << "laid out on a later turn, not inside the burst";
  settle();
  EXPECT_EQ(window->layouts, 1);
  EXPECT_EQ(placed(*window), window->child_rects(300, 400));
  settle();
  EXPECT_EQ(window->layouts, 1) << "nothing changed since";
}

TEST(LayoutPass, ATreeBuiltApartIsLaidOutOnceWithItsNewTopAndWhereItsBoxPutsIt) {
  auto window = shown_window();
  auto* list = new CountingBox(pass_column(2));
  list->set_item(fill_item());
  std::vector<CountingBox*> rows;
  for (int i = 0; i < 30; ++i) {
    BoxStyle row_style;
    row_style.padding = Edges::symmetric(3, 5);
    auto* row = list->add(new CountingBox(row_style));
    row->add(new Box())->set_item(fixed_item(20, 10 + i % 3));
    rows.push_back(row);
  }
  window->add(list);
  settle();
  EXPECT_EQ(window->layouts, 1);
  EXPECT_EQ(list->layouts, 1) << "placed by the window's layout, not again on being shown";
  for (CountingBox* row : rows) EXPECT_EQ(row->layouts, 1);
  EXPECT_EQ(placed(*window), window->child_rects(300, 400));
  const RectF list_rect = list->placed_rect().value();
  EXPECT_EQ(placed(*list), list->child_rects(list_rect.w, list_rect.h));
  EXPECT_EQ(placed(*rows[7]), rows[7]->child_rects(rows[7]->bounds().w, rows[7]->bounds().h));
}

TEST(LayoutPass, AnElementLaidOutWhileHiddenIsNotLaidOutAgainWhenShown) {
  test::kit_app();
  Box panel(pass_column());
  panel.setAttribute(Qt::WA_DontShowOnScreen);
  auto* inner = panel.add(new CountingBox(pass_column()));
  inner->set_item(fill_item());
  inner->add(new Box())->set_item(fixed_item(40, 30));
  panel.place({0, 0, 200, 100});
  ASSERT_EQ(inner->layouts, 1);
  const std::vector<RectF> before = placed(*inner);
  // Qt hands both boxes the resizes they had while hidden only now.
  panel.show();
  // Checked before settle(), so that a layout done directly by the resize events of show() is
  // caught too.
  EXPECT_EQ(inner->layouts, 1);
  settle();
  EXPECT_EQ(placed(*inner), before);
  EXPECT_EQ(before, inner->child_rects(inner->bounds().w, inner->bounds().h));
}

TEST(ScrollAreaStyle, TheStyleSheetReachesOnlyTheScrollBar) {
  test::kit_app();
  ScrollArea scroll(pass_column());
  Box* row = scroll.content()->add(new Box());
  row->set_item(fixed_item(100, 20));
  EXPECT_TRUE(scroll.area()->styleSheet().isEmpty());
  EXPECT_TRUE(scroll.area()->verticalScrollBar()->styleSheet().contains("QScrollBar::handle"));
  // Qt wraps the style of a widget in QStyleSheetStyle when a sheet is set on it or on an
  // ancestor, so this class name would show a sheet leaking from the scroll area into the rows.
  EXPECT_STRNE(row->QWidget::style()->metaObject()->className(), "QStyleSheetStyle")
      << "the rows keep the plain style";
  EXPECT_STREQ(scroll.area()->verticalScrollBar()->style()->metaObject()->className(),
               "QStyleSheetStyle");
}

}  // namespace
}  // namespace tq::kit
