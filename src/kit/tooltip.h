#pragma once
// Tooltips in the theme's popover colours: a widget's tooltip text, shown by Qt on hover.

#include <string_view>

class QWidget;

namespace tq::kit {

void set_tooltip(QWidget* widget, std::string_view text);
// Gives Qt's tooltips the popover colours of the theme in force.
void apply_tooltip_theme();

}  // namespace tq::kit
