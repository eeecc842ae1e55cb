/*
 * A container widget that keeps an ordered list of children, places them by flex rules and paints
 * its background, its border and the children's shadows. Content is rebuilt by clear(), then
 * add_widget() for the new children, then layout_now(): widgets kept across rebuilds wait in
 * rescued_ meanwhile, and those not added again are hidden at layout. Size questions and the final
 * placement both go through container() and flex_children(), so they agree on which children
 * count. Mouse handling rests on hovered_ and pressed_, which link the enter, leave, press and
 * release events.
 */
#include "kit/box.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainterPath>
#include <QRegion>
#include <QWindow>

#include <algorithm>

#include "kit/paint_tree.h"
#include "kit/qt_painter.h"

namespace tq::kit {
namespace {

// True when a widget strictly between w and stop is itself kept. clear() then leaves w where it
// is, since it travels along inside that outer widget.
bool inside_kept(const QWidget* w, const QWidget* stop) {
  for (const QWidget* p = w->parentWidget(); p && p != stop; p = p->parentWidget())
    if (kept_across_rebuilds(p)) return true;
  return false;
}

// The region of a rounded rectangle, kept for the last few shapes: a rebuilt page gives its new
// cards the sizes the old ones had, and turning the outline into a region costs a scan of every
// line of a tall card.
QRegion rounded_region(const RectF& bounds, const Corners& radii) {
  struct Shape {
    RectF bounds;
    Corners radii;
    QRegion region;
  };
  static std::vector<Shape> shapes;
  for (const Shape& s : shapes)
    if (s.bounds == bounds && s.radii == radii) return s.region;
  QRegion region(rounded_rect_path(bounds, radii).toFillPolygon().toPolygon());
  // The list holds at most 32 shapes and drops the one added first; a hit does not move a shape
  // back in the queue.
  if (shapes.size() >= 32) shapes.erase(shapes.begin());
  shapes.push_back({bounds, radii, region});
  return region;
}

}  // namespace

Box::Box(BoxStyle style, QWidget* parent) : Element(parent), alive_(std::make_shared<bool>(true)) {
  set_style(style);
}

Box::~Box() { *alive_ = false; }

void Box::set_style(const BoxStyle& style) {
  style_ = style;
  if (style_.pointer_cursor) {
    setCursor(Qt::PointingHandCursor);
  } else {
    unsetCursor();
  }
  // Clip and radii may change without a resize, so the mask has to be brought up to date here too.
  update_mask();
  invalidate();
}

void Box::add_widget(QWidget* widget, std::optional<FlexItem> item) {
  if (!widget) return;
  // A widget has one place in one box: the old box must drop its entry, or it would go on laying
  // out a widget it no longer holds.
  if (auto* old = dynamic_cast<Box*>(widget->parentWidget()); old && old != this)
    old->forget(widget);
  // Adding a widget again moves it to the end of the order. This also takes it out of rescued_, so
  // the next layout_now() does not hide it.
  forget(widget);
  // Changing the parent hides the widget and can take the focus from it or from a widget inside
  // it, so the focus is noted first and given back at the end.
  QWidget* focus = QApplication::focusWidget();
  const bool had_focus = focus && (focus == widget || widget->isAncestorOf(focus));
  // This box's layout sizes an element: showing it needs no size of its own first.
  if (dynamic_cast<Element*>(widget)) widget->setAttribute(Qt::WA_Resized);
  {
    ShowingAdded showing;
    if (widget->parentWidget() != this) {
      widget->setParent(this);
      // setParent() leaves a widget hidden, so it needs an explicit show(). A widget already in
      // this box is shown again only if it is a kept one; another that was hidden on purpose stays
      // hidden.
      widget->show();
    } else if (widget->isHidden() && kept_across_rebuilds(widget)) {
      widget->show();
    }
  }
  // Stacking follows the order of adding, so a later child lies above an earlier one where they
  // overlap.
  widget->raise();
  children_.push_back({widget, std::move(item)});
  if (had_focus && focus && !focus->hasFocus()) focus->setFocus(Qt::OtherFocusReason);
  invalidate();
}

void Box::forget(QWidget* widget) {
  std::erase_if(children_, [widget](const Child& c) { return c.widget == widget; });
  std::erase_if(rescued_, [widget](const QPointer<QWidget>& w) { return w == widget; });
}

// The widget is hidden but neither deleted nor given another parent.
void Box::remove(QWidget* widget) {
  forget(widget);
  if (widget) widget->hide();
  invalidate();
}

void Box::clear() {
  for (Child& c : children_) {
    QWidget* w = c.widget;
    if (!w) continue;
    if (kept_across_rebuilds(w)) {
      rescued_.push_back(w);
      continue;
    }
    // Kept widgets deep inside a dropped child move to this box before the child is detached;
    // otherwise they would be deleted along with it.
    for (QWidget* d : w->findChildren<QWidget*>()) {
      if (!kept_across_rebuilds(d) || inside_kept(d, w)) continue;
      d->setParent(this);
      rescued_.push_back(d);
    }
    w->hide();
    w->setParent(nullptr);
    // Deleted on a later turn: clear() may run inside a handler of the widget it drops.
    w->deleteLater();
  }
  children_.clear();
  invalidate();
}

std::vector<QWidget*> Box::items() const {
  std::vector<QWidget*> out;
  for (const Child& c : children_)
    if (c.widget) out.push_back(c.widget);
  return out;
}

void Box::on_click(std::function<void()> handler) { on_click_ = std::move(handler); }
void Box::on_mouse_down(std::function<void()> handler) { on_mouse_down_ = std::move(handler); }
void Box::set_blocks_mouse(bool blocks) { blocks_mouse_ = blocks; }

FlexContainer Box::container() const {
  FlexContainer c;
  c.direction = style_.direction;
  c.gap = style_.gap;
  c.line_gap = style_.line_gap;
  c.padding = style_.padding;
  c.border = style_.border_widths;
  c.justify = style_.justify;
  c.align = style_.align;
  c.wrap = style_.wrap;
  return c;
}

std::vector<FlexChild> Box::flex_children(std::vector<QWidget*>* widgets) const {
  std::vector<FlexChild> out;
  for (const Child& c : children_) {
    QWidget* w = c.widget;
    // isHidden() tells whether the widget itself was hidden, so children of a box that is not on
    // screen yet are still measured.
    if (!w || w->isHidden()) continue;
    const auto* e = dynamic_cast<const Element*>(w);
    // An item passed to add_widget() wins over the element's own; a plain widget without one gets
    // the defaults.
    const FlexItem& item = c.item ? *c.item : (e ? e->item() : FlexItem{});
    out.push_back(measure_child(w, item));
    // Filled in step with the result, so that layout_now() can match widgets[i] to rects[i]
    // although some children were skipped.
    if (widgets) widgets->push_back(w);
  }
  return out;
}

std::vector<RectF> Box::child_rects(float width, float height) const {
  return layout_flex(container(), width, height, flex_children(nullptr)).rects;
}

float Box::content_width() const {
  if (!cached_width_)
    cached_width_ =
        layout_flex(container(), std::nullopt, std::nullopt, flex_children(nullptr)).size.w;
  return *cached_width_;
}

float Box::min_content_width() const {
  if (!cached_min_width_)
    cached_min_width_ = flex_min_content_width(container(), flex_children(nullptr));
  return *cached_min_width_;
}

// Remembers the heights of up to eight widths, compared exactly; a ninth pushes out the oldest.
float Box::height_for_width(float width) const {
  for (const auto& [w, h] : cached_heights_)
    if (w == width) return h;
  const float h = layout_flex(container(), width, std::nullopt, flex_children(nullptr)).size.h;
  if (cached_heights_.size() >= 8) cached_heights_.erase(cached_heights_.begin());
  cached_heights_.emplace_back(width, h);
  return h;
}

void Box::layout_now() {
  for (QPointer<QWidget>& w : rescued_)
    if (w) w->hide();
  rescued_.clear();
  std::vector<QWidget*> widgets;
  const std::vector<FlexChild> fc = flex_children(&widgets);
  const RectF b = bounds();
  const FlexResult r = layout_flex(container(), b.w, b.h, fc);
  // Qt repaints what a child uncovers and covers as it moves; the box itself paints only the
  // shadows under its children, so it repaints only where one of them moved.
  bool moved = false;
  for (std::size_t i = 0; i < widgets.size(); ++i) {
    if (auto* e = dynamic_cast<Element*>(widgets[i])) {
      // The old rectangle is compared before place() is given the new one, or the move would go
      // unnoticed.
      moved = moved || e->placed_rect() != r.rects[i];
      e->place(r.rects[i]);
    } else {
      const QRect to = snap_to_pixels(r.rects[i]);
      const bool here = widgets[i]->geometry() == to;
      moved = moved || !here;
      widgets[i]->setGeometry(to);
      LayoutEverything moved_along(!here);
      layout_tree(widgets[i]);
    }
  }
  update_mask();
  // The count catches a child that came or went while the others stayed put: its shadow must still
  // be drawn or wiped.
  if (moved || widgets.size() != laid_out_children_) update();
  laid_out_children_ = widgets.size();
}

RectF Box::clip_rect() const {
  const RectF b = bounds();
  const Edges& bw = style_.border_widths;
  // Borders wider than the box give an empty size, not a negative one: a width of 10 with two
  // borders of 6 yields 0 instead of -2.
  return {b.x + bw.left, b.y + bw.top, std::max(0.0f, b.w - bw.horizontal()),
          std::max(0.0f, b.h - bw.vertical())};
}

Corners Box::clip_radii() const {
  const Edges& bw = style_.border_widths;
  // All corners shrink by the widest border: with borders of 1 and 3 the amount is 3.
  return style_.radii.grown(-std::max({bw.top, bw.right, bw.bottom, bw.left}));
}

Color Box::current_background() const {
  if (hovered_ && isEnabled() && style_.hover_background.is_set()) return style_.hover_background;
  return style_.background;
}

void Box::paint(Painter& p) {
  const RectF b = bounds();
  const float alpha = enabled_alpha();
  const Rgba bg = current_background().resolve().alpha_mul(alpha);
  const Rgba border = style_.border.resolve().alpha_mul(alpha);
  const bool has_border = !style_.border_widths.empty() && border.visible();
  if (bg.visible() || has_border)
    p.quad({b, style_.radii, bg, has_border ? style_.border_widths : Edges{},
            has_border ? border : Rgba{}});
  // Shadows of the children, under them: they reach outside the child's own widget.
  for (const Child& c : children_) {
    const auto* e = dynamic_cast<const Element*>(c.widget.data());
    if (!e || e->isHidden() || e->shadows().empty()) continue;
    // An element that has no placed rectangle yet is taken at its widget geometry in whole pixels.
    const RectF r = e->placed_rect().value_or(
        RectF{static_cast<float>(e->x()), static_cast<float>(e->y()),
              static_cast<float>(e->width()), static_cast<float>(e->height())});
    const auto& shadows = e->shadows();
    // The first shadow is on top, as in CSS.
    for (auto s = shadows.rbegin(); s != shadows.rend(); ++s) {
      const RectF rect = r.translated(s->x, s->y).outset(s->spread);
      p.shadow({rect, e->corner_radii().grown(s->spread), s->blur, s->color.resolve()});
    }
  }
}

void Box::update_mask() {
  // The mask cuts child widgets to the rounded corners too, which painting in this box could not
  // do. It is set only when the region differs, to spare needless work in Qt.
  if (style_.clip && !style_.radii.empty() && width() > 0 && height() > 0) {
    const QRegion region = rounded_region(bounds(), style_.radii);
    if (mask() != region) setMask(region);
  } else if (!mask().isEmpty()) {
    clearMask();
  }
}

void Box::resizeEvent(QResizeEvent* event) {
  Element::resizeEvent(event);
  layout_after_resize();
}

void Box::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  if (style_.hover_background.is_set()) update();
  Element::enterEvent(event);
}

void Box::leaveEvent(QEvent* event) {
  hovered_ = false;
  // Leaving cancels a press, so a release that comes afterwards runs no click.
  pressed_ = false;
  if (style_.hover_background.is_set()) update();
  Element::leaveEvent(event);
}

void Box::mousePressEvent(QMouseEvent* event) {
  const bool takes = on_click_ || on_mouse_down_ || blocks_mouse_;
  if (!takes) {
    // An ignored press goes on to the parent widget, so a box without handlers does not swallow a
    // click meant for the one around it.
    event->ignore();
    return;
  }
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  pressed_ = static_cast<bool>(on_click_);
  if (pressed_) update();
  if (on_mouse_down_) {
    // The handler may delete this box. alive_ goes with it and the weak pointer expires, while the
    // local copy keeps the running function in existence.
    std::weak_ptr<bool> alive = alive_;
    auto handler = on_mouse_down_;
    handler();
    if (alive.expired()) return;
  }
}

void Box::mouseReleaseEvent(QMouseEvent* event) {
  const bool takes = on_click_ || on_mouse_down_ || blocks_mouse_;
  if (!takes) {
    event->ignore();
    return;
  }
  event->accept();
  if (event->button() != Qt::LeftButton || !pressed_) return;
  pressed_ = false;
  update();
  // A release outside the box is no click. The handler runs from a copy, since it may replace
  // on_click_, and no member is read after it.
  if (on_click_ && rect().contains(event->position().toPoint())) {
    auto handler = on_click_;
    handler();
  }
}

void Box::follow_pointer() {
  // While a button is held, a move that reports no buttons would contradict the press or drag in
  // progress.
  if (QGuiApplication::mouseButtons() != Qt::NoButton) return;
  std::optional<QPoint> global;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible() || !window->underMouse()) continue;
    QWindow* handle = window->windowHandle();
    if (!handle) continue;
    // Looked at once: on some desktops it is a round trip to the display.
    if (!global) global = QCursor::pos();
    const QPointF local = window->mapFromGlobal(QPointF(*global));
    if (!window->rect().contains(local.toPoint())) continue;
    // The pointer, standing still, told again to the window: Qt finds what lies under it now
    // and sends the leave and enter events that differ from what it last found there.
    QMouseEvent still(QEvent::MouseMove, local, local, QPointF(*global), Qt::NoButton, Qt::NoButton,
                      QGuiApplication::keyboardModifiers());
    QCoreApplication::sendEvent(handle, &still);
  }
}

Overlay::Overlay(Color scrim, QWidget* parent) : Box({}, parent) {
  BoxStyle s;
  s.direction = Direction::Column;
  s.justify = Justify::Center;
  s.align = Align::Center;
  s.background = std::move(scrim);
  set_style(s);
  set_item(cover_item());
  // The scrim has no handler of its own, yet presses on it must stop here and not pass to the
  // parent.
  set_blocks_mouse(true);
}

}  // namespace tq::kit
