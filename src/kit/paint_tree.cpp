/*
 * Recurses through a widget tree, painting an element before its children or laying elements out;
 * in painting, the clip and offset pushes are matched by pops at each level, so the painter leaves
 * a call with the stacks it came with.
 */
#include "kit/paint_tree.h"

#include <QWidget>

#include "kit/element.h"

namespace tq::kit {

void paint_tree(const QWidget* root, Painter& painter) {
  auto* element = dynamic_cast<const Element*>(root);
  if (element) const_cast<Element*>(element)->paint(painter);
  const bool clip = element && element->clips_children();
  if (clip) painter.push_clip(element->clip_rect(), element->clip_radii());
  for (const QObject* o : root->children()) {
    const auto* child = qobject_cast<const QWidget*>(o);
    if (!child || child->isHidden() || child->isWindow()) continue;
    RectF r{static_cast<float>(child->x()), static_cast<float>(child->y()),
            static_cast<float>(child->width()), static_cast<float>(child->height())};
    // Widget geometry is in whole pixels; an element's placed rectangle, where there is one, can
    // hold fractions and wins.
    if (const auto* e = dynamic_cast<const Element*>(child))
      if (auto placed = e->placed_rect()) r = *placed;
    painter.push_offset({r.x, r.y});
    paint_tree(child, painter);
    painter.pop_offset();
  }
  if (clip) painter.pop_clip();
}

void layout_tree(QWidget* root) {
  if (auto* e = dynamic_cast<Element*>(root)) {
    // The descent ends at the first element on a branch; only plain widgets are searched further.
    e->layout_now();
    return;
  }
  for (QObject* o : root->children())
    if (auto* w = qobject_cast<QWidget*>(o)) layout_tree(w);
}

}  // namespace tq::kit
