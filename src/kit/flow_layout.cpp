/*
 * Wraps layout items by handing their size hints to layout_flex as fixed-size children of a
 * wrapping row. Measuring and placing both run through arrange, so heightForWidth breaks lines the
 * way setGeometry does at the same width. Items belong to the layout until takeAt hands them out.
 */
#include "kit/flow_layout.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

#include "kit/element.h"
#include "kit/flex.h"

namespace tq::kit {

FlowLayout::FlowLayout(QWidget* parent, int h_spacing, int v_spacing)
    : QLayout(parent), h_spacing_(h_spacing), v_spacing_(v_spacing) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  for (QLayoutItem* item : items_) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

int FlowLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

// Ownership passes to the caller, so the destructor no longer deletes the item. An index out of
// range gives null, which ends the usual Qt loop of takeAt(0).
QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[static_cast<std::size_t>(index)];
  items_.erase(items_.begin() + index);
  return item;
}

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

// Room for the widest and the tallest item minimum, as if each item had a line to itself, plus the
// margins.
QSize FlowLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const { return minimumSize(); }

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
  FlexContainer c;
  c.direction = Direction::Row;
  c.wrap = true;
  c.gap = static_cast<float>(h_spacing_);
  c.line_gap = static_cast<float>(v_spacing_);
  c.align = Align::Start;
  const QMargins m = contentsMargins();
  c.padding = {static_cast<float>(m.top()), static_cast<float>(m.right()),
               static_cast<float>(m.bottom()), static_cast<float>(m.left())};
  std::vector<FlexChild> children;
  // Runs parallel to children: empty items are skipped in both, so rects[i] belongs to shown[i],
  // not to items_[i].
  std::vector<QLayoutItem*> shown;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    FlexChild ch;
    const QSize hint = item->sizeHint();
    ch.item.width = Length::px(static_cast<float>(hint.width()));
    ch.item.height = Length::px(static_cast<float>(hint.height()));
    // Keeps an item at its hinted width when it is wider than the line.
    ch.item.shrink = 0;
    children.push_back(ch);
    shown.push_back(item);
  }
  const FlexResult r = layout_flex(c, static_cast<float>(rect.width()), std::nullopt, children);
  if (apply)
    for (std::size_t i = 0; i < shown.size(); ++i)
      shown[i]->setGeometry(snap_to_pixels(r.rects[i]).translated(rect.topLeft()));
  // Rounded up so that a fractional height is not cut off: 40.2 gives 41.
  return static_cast<int>(std::ceil(r.size.h));
}

}  // namespace tq::kit
