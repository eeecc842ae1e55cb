#include "kit/box_styles.h"

namespace tq::kit {

BoxStyle row(float gap, Align align) {
  BoxStyle s;
  s.direction = Direction::Row;
  s.gap = gap;
  s.align = align;
  return s;
}

BoxStyle column(float gap) {
  BoxStyle s;
  s.direction = Direction::Column;
  s.gap = gap;
  return s;
}

}  // namespace tq::kit
