#include "kit/view.h"

#include <QApplication>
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

View::View(base::Executor& executor, BoxStyle style, QWidget* parent)
    : Box(std::move(style), parent), rebuilder_(executor, [this] { rebuild(); }) {
  live_views().push_back(this);
  rebuilder_.request();
}

View::~View() { std::erase(live_views(), this); }

void View::request_rebuild() { rebuilder_.request(); }

void View::flush_rebuild() { rebuilder_.flush(); }

void View::rebuild() {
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
