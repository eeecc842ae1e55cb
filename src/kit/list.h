#pragma once
// List: a column of rows, each row a full-width element, with an optional 1 px divider between
// rows and the list's hover colour on rows that react to the pointer.
// VirtualList: a column of many rows of one height, or a wrapping row of many items of one size,
// of which only those near the view of the scroll area around it exist as widgets.

#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

#include "kit/box.h"

class QScrollArea;

namespace tq::kit {

struct ListStyle {
  bool dividers = true;
  Color divider = key("border");
  // Given to each row added with a click handler, unless the row has its own.
  Color row_hover = key("list.hover.background");
};

class List : public Box {
 public:
  explicit List(ListStyle style = {}, QWidget* parent = nullptr);

  // Appends a row (a divider first when the list is not empty). Returns the row.
  Box* add_row(Box* row);
  // A row that calls `on_click` when clicked, hover-tinted.
  Box* add_row(Box* row, std::function<void()> on_click);
  std::size_t row_count() const { return rows_; }
  void clear_rows();

 private:
  ListStyle list_style_;
  std::size_t rows_ = 0;
};

// A row is made when it comes within half a view of the scroll area's view and dropped when it
// goes further, so a list of thousands of rows costs what the few in view cost; it lays out and
// paints as the same rows added to a Box of its style would. Every row must have, at the list's
// width, the height of the first one made (and every separator that of the first separator).
// Outside a scroll area every row is made. Its items() are the rows made, top to bottom. A change
// inside a row lays out the list alone: its height stays.
// With a style of direction Row that wraps, the rows are the items of a grid: as many to a line as
// the width holds, from the start of the line, as the same items in a wrapping Box of that style
// would stand (its justify and separators aside); every item has the size of the first one made.
class VirtualList : public Box {
 public:
  using Make = std::function<QWidget*(std::size_t index)>;

  // `make_separator(i)`, when given, makes what stands between rows i - 1 and i.
  VirtualList(BoxStyle style, std::size_t count, Make make_row, Make make_separator = {},
              QWidget* parent = nullptr);

  std::size_t count() const { return count_; }
  // The row at `index` while it exists.
  QWidget* row(std::size_t index) const;
  // Makes the row at `index` again where it stands, when it exists (what it shows changed).
  void remake_row(std::size_t index);
  // Where a row made by this list stands now.
  std::optional<std::size_t> index_of(const QWidget* row) const;
  // From now on the list has `count` rows made by `make_row`. A row made already stays where
  // `kept(i)` names its index for the new row i (it shows that row as it is), moved to its new
  // place with the separator above it; every other row made goes. The list is laid out again, and
  // where its height changes, what holds it too.
  using Kept = std::function<std::optional<std::size_t>(std::size_t index)>;
  void replace_rows(std::size_t count, Make make_row, const Kept& kept);

  float content_width() const override;
  float min_content_width() const override;
  float height_for_width(float width) const override;
  void layout_now() override;

 private:
  struct Made {
    QPointer<QWidget> row;
    QPointer<QWidget> separator;
  };
  // Where a row or a separator sits in the list at one width.
  struct Slot {
    float x = 0;
    float margin_top = 0;  // above the widget, inside its outer height
    float w = 0;
    float h = 0;
    float outer_w = 0;
    float outer_h = 0;
  };
  struct Metrics {
    float width = 0;
    Slot row;
    Slot separator;
    std::size_t columns = 1;  // rows to a line: more than one in a grid
  };

  // The first row (and separator) made measures every slot; made on demand when none exists.
  QWidget* probe_row() const;
  QWidget* probe_separator() const;
  Slot measure(QWidget* widget, float width) const;
  bool grid() const;
  // How the rows stand: in a column, or in one line of the grid without wrapping.
  FlexContainer column() const;
  std::size_t lines(const Metrics& m) const;
  float line_pitch(const Metrics& m) const;
  std::vector<FlexChild> probe_children() const;
  const Metrics& metrics(float width) const;
  float row_top(std::size_t index, const Metrics& m) const;
  // The rows within half a view of the view, [first, last); every row outside a scroll area.
  std::pair<std::size_t, std::size_t> wanted_range(const Metrics& m);
  void watch_scroll_area();
  void drop(QPointer<QWidget>& widget);
  void adopt(QWidget* widget);

  std::size_t count_ = 0;
  Make make_row_;
  Make make_separator_;
  std::vector<Made> made_;
  mutable QPointer<QWidget> spare_row_;  // a probe made outside the wanted range
  mutable QPointer<QWidget> spare_separator_;
  mutable std::optional<Metrics> metrics_;
  QPointer<QScrollArea> watched_;
  QSize mask_size_;
  bool laying_out_ = false;
};

}  // namespace tq::kit
