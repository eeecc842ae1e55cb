#pragma once
// Walks a widget tree and paints every kit element into one Painter, in stacking order, with
// the exact layout geometry and the clips the boxes apply: how tests and the gallery see a whole
// window as one display list.

#include "kit/painter.h"

class QWidget;

namespace tq::kit {

// Paints `root` and what it holds; `root` at the painter's origin.
void paint_tree(const QWidget* root, Painter& painter);

// Lays out every element under `root` now, at the sizes they have.
void layout_tree(QWidget* root);

}  // namespace tq::kit
