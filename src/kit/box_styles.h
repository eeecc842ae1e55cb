#pragma once
// The two box styles every view starts from: a row whose children are centred across it (or
// aligned as asked), and a column; each with the gap between its children and its padding. A
// view sets the rest (colours, corners) on the style it gets.

#include "kit/box.h"

namespace tq::kit {

BoxStyle row(float gap = 0, Align align = Align::Center, Edges padding = {});
BoxStyle column(float gap = 0, Edges padding = {});

}  // namespace tq::kit
