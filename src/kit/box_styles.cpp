/*
 * Fills in a BoxStyle for a row or a column; the column leaves align at the struct's default,
 * Stretch.
 */
#include "kit/box_styles.h"

namespace tq::kit {

BoxStyle row(float gap, Align align, Edges padding) {
  BoxStyle s;
  s.direction = Direction::Row;
  s.gap = gap;
  s.align = align;
  s.padding = padding;
  return s;
}

BoxStyle column(float gap, Edges padding) {
  BoxStyle s;
  s.direction = Direction::Column;
  s.gap = gap;
  s.padding = padding;
  return s;
}

}  // namespace tq::kit
