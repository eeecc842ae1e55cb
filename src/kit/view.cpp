/*
 * Rebuilds views on request and carries a theme change to all of them. A request goes to the
 * rebuilder, whose callback renders, lays out and restores the focus. Views list themselves in a
 * shared list while they live, and redraw_all_windows() walks it.
 */
#include "kit/view.h"

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QPointer>

#include <algorithm>
#include <vector>

#include "kit/tooltip.h"
#include "kit/window.h"

namespace tq::kit {
namespace {

std::vector<View*>& live_views() {
  static std::vector<View*> views;
  return views;
}

}  // namespace

// The first rebuild is requested, not run, because render() is pure virtual and the derived object
// does not exist yet.
View::View(base::Executor& executor, BoxStyle style, QWidget* parent)
    : Box(std::move(style), parent), rebuilder_(executor, [this] { rebuild(); }) {
  live_views().push_back(this);
  rebuilder_.request();
}

View::~View() { std::erase(live_views(), this); }

void View::request_rebuild() { rebuilder_.request(); }

void View::hold_until_placed(QWidget* widget) {
  if (widget->parentWidget()) return;
  widget->hide();
  widget->setParent(this);
}

void View::flush_rebuild() { rebuilder_.flush(); }

void View::set_fills_window(bool fills) {
  fills_window_ = fills;
  fill_window();
}

void View::theme_changed() {
  Box::theme_changed();
  fill_window();
}

void View::fill_window() {
  QWidget* top = window();
  // A view that is its own window has no other widget behind it to colour.
  if (!fills_window_ || top == this) return;
  const Rgba c = key("background").resolve();
  const QColor color = QColor::fromRgbF(c.r, c.g, c.b, c.a);
  QPalette palette = top->palette();
  if (palette.color(QPalette::Window) == color) return;
  palette.setColor(QPalette::Window, color);
  top->setPalette(palette);
}

void View::rebuild() {
  // Placed in its window since the last rebuild, perhaps.
  fill_window();
  // Rendering may delete the focused widget; the QPointer then turns null instead of dangling.
  QPointer<QWidget> focus = QApplication::focusWidget();
  const bool focus_inside = focus && isAncestorOf(focus);
  ++rebuilds_;
  render();
  layout_now();
  if (focus_inside && focus && isAncestorOf(focus) && focus->isVisibleTo(this) &&
      !focus->hasFocus())
    focus->setFocus(Qt::OtherFocusReason);
}

void redraw_all_windows() {
  apply_tooltip_theme();
  refresh_window_backgrounds();
  theme_changed_everywhere();
  for (View* v : live_views()) v->request_rebuild();
}

}  // namespace tq::kit
