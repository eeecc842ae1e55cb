#include "kit/list.h"

namespace tq::kit {

List::List(ListStyle style, QWidget* parent) : Box({}, parent), list_style_(std::move(style)) {
  BoxStyle s;
  s.direction = Direction::Column;
  set_style(s);
}

Box* List::add_row(Box* row) {
  if (rows_ > 0 && list_style_.dividers) {
    BoxStyle ds;
    ds.background = list_style_.divider;
    auto* divider = new Box(ds);
    FlexItem it;
    it.height = Length::px(1);
    it.shrink = 0;
    divider->set_item(it);
    add(divider);
  }
  ++rows_;
  return add(row);
}

Box* List::add_row(Box* row, std::function<void()> on_click) {
  if (!row->style().hover_background.is_set()) {
    BoxStyle s = row->style();
    s.hover_background = list_style_.row_hover;
    s.pointer_cursor = true;
    row->set_style(s);
  }
  row->on_click(std::move(on_click));
  return add_row(row);
}

void List::clear_rows() {
  clear();
  rows_ = 0;
}

}  // namespace tq::kit
