#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QScrollArea>

#include <string>
#include <vector>

#include "kit/list.h"
#include "kit/scroll_area.h"
#include "kit_fixtures.h"

namespace tq::kit {
namespace {

constexpr std::size_t kRows = 1000;

void settle_list() {
  for (int i = 0; i < 4; ++i) QCoreApplication::sendPostedEvents();
}

BoxStyle list_column() {
  BoxStyle s;
  s.direction = Direction::Column;
  return s;
}

BoxStyle card_style() {
  BoxStyle s;
  s.direction = Direction::Column;
  s.padding = Edges::symmetric(3, 5);
  s.border_widths = Edges::all(1);
  s.radii = Corners::all(8);
  s.clip = true;
  return s;
}

Box* make_row(std::size_t i) {
  auto* row = new Box();
  row->set_id("row-" + std::to_string(i));
  FlexItem item = full_width_item();
  item.height = Length::px(20.5f);
  row->set_item(item);
  return row;
}

Box* make_separator(std::size_t i) {
  auto* line = new Box();
  line->set_id("sep-" + std::to_string(i));
  FlexItem item;
  item.height = Length::px(1);
  item.margin = {0, 14, 0, 14};
  line->set_item(item);
  return line;
}

// The same rows added to a plain box of the same style: where each one would be.
std::vector<RectF> plain_rects(float width) {
  Box plain(card_style());
  for (std::size_t i = 0; i < kRows; ++i) {
    if (i > 0) plain.add(make_separator(i));
    plain.add(make_row(i));
  }
  return plain.child_rects(width, plain.height_for_width(width));
}

class VirtualListTest : public ::testing::Test {
 protected:
  VirtualListTest() {
    scroll_.setAttribute(Qt::WA_DontShowOnScreen);
    list_ = scroll_.content()->add(new VirtualList(card_style(), kRows, make_row, make_separator));
    list_->set_item(full_width_item());
    scroll_.resize(300, 240);
    scroll_.show();
    settle_list();
  }

  std::vector<std::string> item_ids() const {
    std::vector<std::string> ids;
    for (QWidget* w : list_->items()) ids.push_back(w->objectName().toStdString());
    return ids;
  }

  // Every row and separator made sits where the plain box puts it, and items() lists them in
  // order from the top.
  void expect_placed_as_plain_box() {
    const std::vector<RectF> plain = plain_rects(static_cast<float>(list_->width()));
    std::vector<std::string> expected_ids;
    for (std::size_t i = 0; i < kRows; ++i) {
      QWidget* row = list_->row(i);
      if (!row) continue;
      if (i > 0) {
        auto* sep = list_->findChild<QWidget*>(QString("sep-%1").arg(i));
        ASSERT_NE(sep, nullptr) << i;
        EXPECT_EQ(sep->geometry(), snap_to_pixels(plain[2 * i - 1])) << "separator " << i;
        expected_ids.push_back("sep-" + std::to_string(i));
      }
      EXPECT_EQ(row->geometry(), snap_to_pixels(plain[2 * i])) << "row " << i;
      EXPECT_TRUE(row->isVisibleTo(list_)) << i;
      expected_ids.push_back("row-" + std::to_string(i));
    }
    EXPECT_EQ(item_ids(), expected_ids);
  }

  std::size_t made() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < kRows; ++i) n += list_->row(i) != nullptr;
    return n;
  }

  // Made before the widgets below.
  QApplication& app_ = test::kit_app();
  ScrollArea scroll_{list_column()};
  VirtualList* list_ = nullptr;
};

TEST_F(VirtualListTest, IsAsTallAsAllItsRowsAndMakesOnlyThoseNearTheView) {
  // Insets 4 top and bottom, 1000 rows of 20.5 and 999 separators of 1.
  EXPECT_FLOAT_EQ(list_->height_for_width(300), 8 + 1000 * 20.5f + 999);
  EXPECT_EQ(scroll_.max_scroll_y(), 8 + 20500 + 999 - 240);
  EXPECT_NE(list_->row(0), nullptr);
  // The view of 240 px and half of it below: 17 rows of 21.5 px reach 360 px.
  EXPECT_EQ(made(), 17u);
  expect_placed_as_plain_box();
}

TEST_F(VirtualListTest, ScrollingMakesTheRowsComingIntoViewAndDropsThoseLeavingIt) {
  scroll_.set_scroll_y(10'000);
  settle_list();
  EXPECT_EQ(list_->row(0), nullptr);
  // Row 465 starts at 4 + 465 * 21.5 = 10001.5: in view, as are the rows around it.
  for (std::size_t i : {459u, 465u, 470u, 476u}) EXPECT_NE(list_->row(i), nullptr) << i;
  EXPECT_EQ(list_->row(450), nullptr);
  EXPECT_EQ(list_->row(482), nullptr);
  expect_placed_as_plain_box();
  // Back at the top, the first rows come again and the middle ones go.
  scroll_.set_scroll_y(0);
  settle_list();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_NE(list_->row(0), nullptr);
  EXPECT_EQ(list_->row(465), nullptr);
  EXPECT_EQ(made(), 17u);
  expect_placed_as_plain_box();
}

TEST_F(VirtualListTest, ANewWidthPlacesTheRowsAgain) {
  scroll_.resize(420, 240);
  settle_list();
  expect_placed_as_plain_box();
}

// New rows for a list: the rows that stay keep their widgets and move to their new places, a row
// whose content changed and the new ones are made, the rest go, and the list's new height
// reaches the scroll area around it.
TEST_F(VirtualListTest, NewRowsKeepTheWidgetsOfThoseThatStay) {
  std::vector<QPointer<QWidget>> before;
  for (std::size_t i = 0; i < 17; ++i) before.emplace_back(list_->row(i));
  ASSERT_NE(before[16], nullptr);
  ASSERT_EQ(list_->row(17), nullptr);
  QPointer<QWidget> separator_of_3 = list_->findChild<QWidget*>("sep-3");
  ASSERT_NE(separator_of_3, nullptr);
  EXPECT_EQ(list_->index_of(before[4]), 4u);

  // Old row 2 goes and old row 6 shows something else now; every row after 2 moves up by one.
  const auto kept = [](std::size_t i) -> std::optional<std::size_t> {
    const std::size_t old = i < 2 ? i : i + 1;
    if (old == 6) return std::nullopt;
    return old;
  };
  std::vector<std::size_t> made_now;
  list_->replace_rows(
      kRows - 1,
      [&made_now](std::size_t i) {
        made_now.push_back(i);
        Box* row = make_row(i);
        row->set_id("new-" + std::to_string(i));
        return row;
      },
      kept);
  settle_list();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  EXPECT_EQ(before[2], nullptr) << "the row that went is deleted";
  EXPECT_EQ(before[6], nullptr) << "so is the one whose content changed";
  EXPECT_EQ(list_->row(0), before[0]);
  EXPECT_EQ(list_->row(1), before[1]);
  for (std::size_t i = 2; i < 16; ++i) {
    if (i == 5) continue;
    EXPECT_EQ(list_->row(i), before[i + 1]) << i;
  }
  EXPECT_EQ(list_->index_of(before[4]), 3u);
  EXPECT_EQ(list_->row(5)->objectName(), "new-5");
  EXPECT_EQ(list_->row(16)->objectName(), "new-16") << "came into view at the end";
  EXPECT_EQ(made_now, (std::vector<std::size_t>{5, 16}));
  EXPECT_EQ(separator_of_3, list_->findChild<QWidget*>("sep-3")) << "moved along with its row";

  // Every row and separator stands where a plain box of the new rows puts it.
  const std::vector<RectF> plain = plain_rects(static_cast<float>(list_->width()));
  const std::vector<QWidget*> items = list_->items();
  ASSERT_EQ(items.size(), 17u * 2 - 1);
  for (std::size_t k = 0; k < items.size(); ++k) {
    EXPECT_EQ(items[k]->geometry(), snap_to_pixels(plain[k])) << k;
    EXPECT_TRUE(items[k]->isVisibleTo(list_)) << k;
  }
  EXPECT_EQ(list_->row(0)->geometry(), snap_to_pixels(plain[0]));
  EXPECT_FLOAT_EQ(list_->height_for_width(300), 8 + 999 * 20.5f + 998);
  EXPECT_NEAR(scroll_.max_scroll_y(), 8 + 999 * 20.5 + 998 - 240, 1)
      << "the scroll area's content follows the list's new height";
}

// A scroll area of 300 x 240 whose content holds a header and under it a box with a box with
// the list: moving the outer box moves the list without changing its place in either box.
struct ListUnderAHeader {
  explicit ListUnderAHeader(float header_height) {
    scroll.setAttribute(Qt::WA_DontShowOnScreen);
    header = scroll.content()->add(new Box());
    header->set_item(fixed_item(100, header_height));
    Box* holder = scroll.content()->add(new Box(list_column()));
    holder->set_item(full_width_item());
    Box* inner = holder->add(new Box(list_column()));
    inner->set_item(full_width_item());
    list = inner->add(new VirtualList(card_style(), kRows, make_row, make_separator));
    list->set_item(full_width_item());
    scroll.resize(300, 240);
    scroll.show();
    settle_list();
  }
  QApplication& app = test::kit_app();
  ScrollArea scroll{list_column()};
  Box* header = nullptr;
  VirtualList* list = nullptr;
};

// As the header shrinks, the boxes and the list with them move up into the view, and the rows
// that came into it are made.
TEST(VirtualListInAScrollArea, MakesTheRowsItsMoveBringsIntoView) {
  ListUnderAHeader page(1000);
  ASSERT_EQ(page.list->row(0), nullptr) << "below the view and the half view under it";
  const QRect list_in_holder = page.list->geometry();

  page.header->set_item(fixed_item(100, 10));
  settle_list();
  EXPECT_EQ(page.list->geometry(), list_in_holder);
  // The list starts at 10: the view and half a view below reach 360 px, row 16.
  for (std::size_t i : {0u, 8u, 15u}) EXPECT_NE(page.list->row(i), nullptr) << i;
  EXPECT_EQ(page.list->row(20), nullptr);
}

TEST(VirtualListInAScrollArea, ATallerViewMakesTheRowsItShows) {
  ListUnderAHeader page(0);
  ASSERT_EQ(page.list->row(30), nullptr);
  // The content keeps its size (the rows are far taller than either view).
  page.scroll.resize(300, 600);
  settle_list();
  // 600 px and half of it below reach 900 px: row 41 starts at 4 + 41 * 21.5 = 885.5.
  for (std::size_t i : {20u, 30u, 41u}) EXPECT_NE(page.list->row(i), nullptr) << i;
}

TEST(VirtualListOutsideAScrollArea, MakesEveryRow) {
  test::kit_app();
  Box top(card_style());
  top.setAttribute(Qt::WA_DontShowOnScreen);
  auto* list = top.add(new VirtualList(card_style(), 30, make_row, make_separator));
  list->set_item(full_width_item());
  top.resize(200, 900);
  top.show();
  settle_list();
  EXPECT_EQ(list->items().size(), 30u + 29u);
  for (std::size_t i = 0; i < 30; ++i) EXPECT_NE(list->row(i), nullptr) << i;
}

TEST(VirtualListOutsideAScrollArea, AnEmptyListIsItsInsetsHigh) {
  test::kit_app();
  VirtualList list(card_style(), 0, make_row, make_separator);
  EXPECT_FLOAT_EQ(list.height_for_width(100), 8);
  EXPECT_TRUE(list.items().empty());
}

// A grid: cards of 91 px with their margins in a wrapping row with gaps of 8 and lines 6 apart,
// as the Dictionary page shows its terms.
BoxStyle grid_style() {
  BoxStyle s;
  s.direction = Direction::Row;
  s.wrap = true;
  s.gap = 8;
  s.line_gap = 6;
  s.align = Align::Start;
  s.padding = Edges::symmetric(2, 3);
  s.border_widths = Edges::all(1);
  return s;
}

Box* make_card(std::size_t i) {
  auto* card = new Box();
  card->set_id("card-" + std::to_string(i));
  FlexItem item;
  item.width = Length::px(90);
  item.height = Length::px(30);
  item.shrink = 0;
  item.margin = {1, 0.5f, 2, 0.5f};
  card->set_item(item);
  return card;
}

class VirtualGridTest : public ::testing::Test {
 protected:
  VirtualGridTest() {
    scroll_.setAttribute(Qt::WA_DontShowOnScreen);
    grid_ = scroll_.content()->add(new VirtualList(grid_style(), kRows, make_card));
    grid_->set_item(full_width_item());
    scroll_.resize(430, 240);
    scroll_.show();
    settle_list();
  }

  // Every card made sits where a wrapping box of the same style puts it, and the grid is as tall.
  void expect_placed_as_wrapping_box() {
    const auto width = static_cast<float>(grid_->width());
    Box plain(grid_style());
    for (std::size_t i = 0; i < kRows; ++i) plain.add(make_card(i));
    const float height = plain.height_for_width(width);
    EXPECT_FLOAT_EQ(grid_->height_for_width(width), height);
    const std::vector<RectF> rects = plain.child_rects(width, height);
    std::size_t made = 0;
    for (std::size_t i = 0; i < kRows; ++i) {
      QWidget* card = grid_->row(i);
      if (!card) continue;
      ++made;
      EXPECT_EQ(card->geometry(), snap_to_pixels(rects[i])) << "card " << i << " at " << width;
    }
    EXPECT_GT(made, 0u);
    EXPECT_EQ(grid_->items().size(), made);
  }

  QApplication& app_ = test::kit_app();
  ScrollArea scroll_{list_column()};
  VirtualList* grid_ = nullptr;
};

TEST_F(VirtualGridTest, PlacesItsCardsAsAWrappingBoxAtEveryWidthAndMakesOnlyThoseNearTheView) {
  // 430 - 8 of insets holds four cards and three gaps (388), not five (487).
  expect_placed_as_wrapping_box();
  // 250 lines 39 px apart from 3 px down; the view of 240 px and half of it below reach line 9.
  EXPECT_NE(grid_->row(39), nullptr);
  EXPECT_EQ(grid_->row(40), nullptr);
  // Exactly five to a line, a pixel less for four, a single column, and one wider than the grid.
  for (int width : {495, 494, 100, 60}) {
    scroll_.resize(width, 240);
    settle_list();
    expect_placed_as_wrapping_box();
  }
  scroll_.set_scroll_y(20'000);
  settle_list();
  EXPECT_EQ(grid_->row(0), nullptr);
  expect_placed_as_wrapping_box();
}

TEST(VirtualGridOutsideAScrollArea, MakesEveryCardAndIsAsWideAsOneLineOfThem) {
  test::kit_app();
  VirtualList grid(grid_style(), 7, make_card);
  Box plain(grid_style());
  for (std::size_t i = 0; i < 7; ++i) plain.add(make_card(i));
  EXPECT_FLOAT_EQ(grid.content_width(), plain.content_width());
  EXPECT_FLOAT_EQ(grid.min_content_width(), plain.min_content_width());
  EXPECT_FLOAT_EQ(grid.height_for_width(200), plain.height_for_width(200));
}

}  // namespace
}  // namespace tq::kit
