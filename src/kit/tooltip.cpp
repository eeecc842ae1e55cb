/*
 * Sets widgets' tooltip texts and copies theme colours into the palette Qt's tooltips share. The
 * copy is taken at the first tooltip and then only when asked for.
 */
#include "kit/tooltip.h"

#include <QPalette>
#include <QToolTip>
#include <QWidget>

#include "kit/qt_painter.h"
#include "kit/theme.h"

namespace tq::kit {
namespace {

QColor qcolor(const char* k) {
  const Rgba c = theme().color(k);
  QColor q;
  q.setRgbF(c.r, c.g, c.b, c.a);
  return q;
}

}  // namespace

void set_tooltip(QWidget* widget, std::string_view text) {
  static bool themed = false;
  if (!themed) {
    apply_tooltip_theme();
    themed = true;
  }
  // Passed with its length, because a string_view need not end in a null.
  widget->setToolTip(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void apply_tooltip_theme() {
  QPalette pal = QToolTip::palette();
  pal.setColor(QPalette::ToolTipBase, qcolor("popover.background"));
  pal.setColor(QPalette::ToolTipText, qcolor("popover.foreground"));
  QToolTip::setPalette(pal);
}

}  // namespace tq::kit
