#include "kit/list.h"

#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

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

VirtualList::VirtualList(BoxStyle style, std::size_t count, Make make_row, Make make_separator,
                         QWidget* parent)
    : Box(std::move(style), parent),
      count_(count),
      make_row_(std::move(make_row)),
      make_separator_(std::move(make_separator)),
      made_(count) {}

QWidget* VirtualList::row(std::size_t index) const {
  return index < made_.size() ? made_[index].row.data() : nullptr;
}

void VirtualList::remake_row(std::size_t index) {
  if (index >= made_.size() || !made_[index].row) return;
  drop(made_[index].row);
  layout_now();
}

std::optional<std::size_t> VirtualList::index_of(const QWidget* row) const {
  if (!row) return std::nullopt;
  for (std::size_t i = 0; i < made_.size(); ++i) {
    if (made_[i].row == row) return i;
  }
  return std::nullopt;
}

void VirtualList::replace_rows(std::size_t count, Make make_row, const Kept& kept) {
  std::vector<Made> next(count);
  std::vector<bool> row_taken(made_.size(), false);
  std::vector<bool> separator_taken(made_.size(), false);
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<std::size_t> from = kept ? kept(i) : std::nullopt;
    if (!from || *from >= made_.size() || row_taken[*from] || !made_[*from].row) continue;
    row_taken[*from] = true;
    next[i].row = made_[*from].row;
    // The first row has no separator above it.
    if (i > 0) {
      next[i].separator = made_[*from].separator;
      separator_taken[*from] = true;
    }
  }
  for (std::size_t j = 0; j < made_.size(); ++j) {
    if (!row_taken[j]) drop(made_[j].row);
    if (!separator_taken[j]) drop(made_[j].separator);
  }
  const bool resized = count != count_;
  count_ = count;
  make_row_ = std::move(make_row);
  made_ = std::move(next);
  // Every row has the one height, so the measures of a row stay; the list's own are made again.
  invalidate();
  if (resized) {
    if (auto* holder = dynamic_cast<Element*>(parentWidget())) holder->invalidate();
  }
}

void VirtualList::adopt(QWidget* widget) {
  // This list places what it makes: showing it needs no size of its own first.
  widget->setAttribute(Qt::WA_Resized);
  widget->setParent(this);
  // Hidden until placed, also when the list is shown before then; hide() would tell the list,
  // which is being measured now, that its content changed.
  widget->setAttribute(Qt::WA_WState_ExplicitShowHide);
  widget->setAttribute(Qt::WA_WState_Hidden);
}

QWidget* VirtualList::probe_row() const {
  for (const Made& m : made_)
    if (m.row) return m.row;
  if (spare_row_) return spare_row_;
  if (count_ == 0) return nullptr;
  auto* self = const_cast<VirtualList*>(this);
  QWidget* row = make_row_(0);
  self->adopt(row);
  self->made_[0].row = row;
  return row;
}

QWidget* VirtualList::probe_separator() const {
  if (!make_separator_ || count_ < 2 || grid()) return nullptr;
  for (const Made& m : made_)
    if (m.separator) return m.separator;
  auto* self = const_cast<VirtualList*>(this);
  QWidget* separator = make_separator_(1);
  self->adopt(separator);
  self->made_[1].separator = separator;
  return separator;
}

VirtualList::Slot VirtualList::measure(QWidget* widget, float width) const {
  Slot s;
  if (!widget) return s;
  const FlexContainer c = column();
  const auto* e = dynamic_cast<const Element*>(widget);
  const FlexChild child = measure_child(widget, e ? e->item() : FlexItem{});
  const FlexResult r = layout_flex(c, width, std::nullopt, {child});
  const float inset_top = c.padding.top + c.border.top;
  s.x = r.rects[0].x;
  s.margin_top = r.rects[0].y - inset_top;
  s.w = r.rects[0].w;
  s.h = r.rects[0].h;
  s.outer_w = s.w + child.item.margin.horizontal();
  s.outer_h = s.h + child.item.margin.vertical();
  return s;
}

const VirtualList::Metrics& VirtualList::metrics(float width) const {
  if (!metrics_ || metrics_->width != width) {
    Metrics m;
    m.width = width;
    m.row = measure(probe_row(), width);
    m.separator = measure(probe_separator(), width);
    if (grid()) {
      // As a wrapping line breaks: another item fits while it ends inside the content box.
      const float inner = width - style().padding.horizontal() - style().border_widths.horizontal();
      const float pitch = m.row.outer_w + style().gap;
      const float fit = pitch > 0 ? std::floor((inner + style().gap + 1e-4f) / pitch) : 1;
      m.columns = fit >= 1 ? static_cast<std::size_t>(fit) : 1;
    }
    metrics_ = m;
  }
  return *metrics_;
}

float VirtualList::row_top(std::size_t index, const Metrics& m) const {
  const float inset_top = style().padding.top + style().border_widths.top;
  return inset_top + static_cast<float>(index / m.columns) * line_pitch(m);
}

bool VirtualList::grid() const { return style().direction == Direction::Row && style().wrap; }

std::size_t VirtualList::lines(const Metrics& m) const {
  return (count_ + m.columns - 1) / m.columns;
}

float VirtualList::line_pitch(const Metrics& m) const {
  if (grid()) return m.row.outer_h + style().line_gap.value_or(style().gap);
  return m.row.outer_h + (make_separator_ ? m.separator.outer_h : 0);
}

FlexContainer VirtualList::column() const {
  FlexContainer c;
  c.direction = grid() ? Direction::Row : Direction::Column;
  c.gap = grid() ? style().gap : 0;
  c.padding = style().padding;
  c.border = style().border_widths;
  c.align = style().align;
  return c;
}

// The widths of the list are those of one row: every row is alike.
std::vector<FlexChild> VirtualList::probe_children() const {
  std::vector<FlexChild> children;
  if (QWidget* row = probe_row()) {
    const auto* e = dynamic_cast<const Element*>(row);
    children.push_back(measure_child(row, e ? e->item() : FlexItem{}));
  }
  return children;
}

float VirtualList::content_width() const {
  if (!cached_width_) {
    float w = layout_flex(column(), std::nullopt, std::nullopt, probe_children()).size.w;
    // A grid at its widest is one line of every item.
    if (grid() && count_ > 1) {
      const float inset = style().padding.horizontal() + style().border_widths.horizontal();
      w += static_cast<float>(count_ - 1) * (w - inset + style().gap);
    }
    cached_width_ = w;
  }
  return *cached_width_;
}

float VirtualList::min_content_width() const {
  if (!cached_min_width_) cached_min_width_ = flex_min_content_width(column(), probe_children());
  return *cached_min_width_;
}

float VirtualList::height_for_width(float width) const {
  const float inset = style().padding.vertical() + style().border_widths.vertical();
  if (count_ == 0) return inset;
  const Metrics& m = metrics(width);
  const auto n = static_cast<float>(lines(m));
  return inset + n * line_pitch(m) - (line_pitch(m) - m.row.outer_h);
}

void VirtualList::watch_scroll_area() {
  QScrollArea* area = nullptr;
  for (QWidget* p = parentWidget(); p && !area; p = p->parentWidget())
    area = qobject_cast<QScrollArea*>(p);
  if (area == watched_) return;
  if (watched_) QObject::disconnect(watched_->verticalScrollBar(), nullptr, this, nullptr);
  watched_ = area;
  if (!area) return;
  // The scroll area moves its content first (it connected before this list did), then the rows
  // that came into view are made.
  QObject::connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this,
                   [this](int) { layout_now(); });
}

std::pair<std::size_t, std::size_t> VirtualList::wanted_range(const Metrics& m) {
  watch_scroll_area();
  QWidget* view = watched_ ? watched_->viewport() : nullptr;
  if (!view || !view->isAncestorOf(this) || m.row.outer_h <= 0) return {0, count_};
  const float view_top = static_cast<float>(-mapTo(view, QPoint(0, 0)).y());
  const float margin = static_cast<float>(view->height()) / 2;
  const float top = view_top - margin;
  const float bottom = view_top + static_cast<float>(view->height()) + margin;
  const float pitch = line_pitch(m);
  const float first_top = row_top(0, m);
  const std::size_t n = lines(m);
  std::size_t first = 0;
  if (top > first_top) first = static_cast<std::size_t>((top - first_top) / pitch);
  std::size_t last = n;
  if (bottom < first_top) {
    last = 0;
  } else {
    last = std::min(n, static_cast<std::size_t>((bottom - first_top) / pitch) + 1);
  }
  first = std::min(first, last);
  return {std::min(count_, first * m.columns), std::min(count_, last * m.columns)};
}

void VirtualList::drop(QPointer<QWidget>& widget) {
  if (!widget) return;
  remove(widget);
  widget->setParent(nullptr);
  // Deleted on a later turn: the row may be the one whose handler is running.
  widget->deleteLater();
  widget = nullptr;
}

void VirtualList::layout_now() {
  // Built apart from the window, or taken out of it by a rebuild and waiting to be deleted:
  // nothing of it is seen, and outside a scroll area it would make every row. Put into a window
  // that is shown, it is laid out again.
  if (laying_out_ || !window()->isVisible()) return;
  laying_out_ = true;
  const RectF b = bounds();
  // The clip of rounded corners follows the size (set_style renews it).
  if (style().clip && b.w > 0 && b.h > 0 && mask_size_ != size()) {
    mask_size_ = size();
    set_style(style());
  }
  const Metrics& m = metrics(b.w);
  const auto [first, last] = wanted_range(m);
  for (std::size_t i = 0; i < count_; ++i) {
    if (i < first || i >= last) {
      drop(made_[i].row);
      drop(made_[i].separator);
    }
  }
  std::vector<QWidget*> wanted;
  bool changed = false;
  const auto place = [&changed, &wanted](QWidget* w, const RectF& r) {
    if (auto* e = dynamic_cast<Element*>(w)) {
      e->place(r);
    } else {
      w->setGeometry(snap_to_pixels(r));
    }
    changed = changed || w->isHidden();
    wanted.push_back(w);
  };
  for (std::size_t i = first; i < last; ++i) {
    Made& made = made_[i];
    const float top = row_top(i, m);
    if (make_separator_ && !grid() && i > 0) {
      if (!made.separator) {
        made.separator = make_separator_(i);
        adopt(made.separator);
      }
      const float sep_top = top - m.separator.outer_h;
      place(made.separator,
            {m.separator.x, sep_top + m.separator.margin_top, m.separator.w, m.separator.h});
    }
    if (!made.row) {
      made.row = make_row_(i);
      adopt(made.row);
    }
    const float column = static_cast<float>(i % m.columns);
    place(made.row, {m.row.x + column * (m.row.outer_w + style().gap), top + m.row.margin_top,
                     m.row.w, m.row.h});
  }
  // Rows that came into view join the items, all in order from the top; what was there already
  // keeps its place and its layout.
  if (changed || items().size() != wanted.size()) {
    for (QWidget* w : wanted) {
      add(w);
      if (w->isHidden()) w->show();
    }
  }
  laying_out_ = false;
  update();
}

}  // namespace tq::kit
