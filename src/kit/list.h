#pragma once
// List: a column of rows, each row a full-width element, with an optional 1 px divider between
// rows and the list's hover colour on rows that react to the pointer.

#include "kit/box.h"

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

}  // namespace tq::kit
