#include "kit/element.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QVariant>

#include <cmath>

#include "kit/paint_tree.h"
#include "kit/qt_painter.h"

namespace tq::kit {
namespace {

constexpr const char* kKeptProperty = "tq_kit_kept";

}  // namespace

FlexItem fill_item() {
  FlexItem item;
  item.grow = 1;
  item.shrink = 1;
  item.basis = Length::px(0);
  return item;
}

FlexItem fixed_item(float width, float height) {
  FlexItem item;
  item.width = Length::px(width);
  item.height = Length::px(height);
  item.shrink = 0;
  return item;
}

FlexItem cover_item() {
  FlexItem item;
  item.absolute = true;
  item.left = item.top = item.right = item.bottom = 0.0f;
  return item;
}

QRect snap_to_pixels(const RectF& r) {
  const int left = static_cast<int>(std::lround(r.x));
  const int top = static_cast<int>(std::lround(r.y));
  const int right = static_cast<int>(std::lround(r.x + r.w));
  const int bottom = static_cast<int>(std::lround(r.y + r.h));
  return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

Element::Element(QWidget* parent) : QWidget(parent) {}

void Element::set_id(std::string_view id) {
  setObjectName(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())));
}

void Element::set_item(const FlexItem& item) {
  item_ = item;
  invalidate();
}

void Element::set_shadows(std::vector<Shadow> shadows) {
  shadows_ = std::move(shadows);
  if (parentWidget()) parentWidget()->update();
}

void Element::paint(Painter&) {}

float Element::content_width() const { return 0; }
float Element::min_content_width() const { return 0; }
float Element::height_for_width(float) const { return 0; }

void Element::layout_now() {
  for (QObject* o : children())
    if (auto* w = qobject_cast<QWidget*>(o)) layout_tree(w);
}

std::optional<RectF> Element::placed_rect() const {
  if (placed_ && snap_to_pixels(*placed_) == geometry()) return placed_;
  return std::nullopt;
}

void Element::set_placed_rect(const RectF& r) {
  placed_ = r;
  setGeometry(snap_to_pixels(r));
}

RectF Element::bounds() const {
  if (auto p = placed_rect()) return {0, 0, p->w, p->h};
  return {0, 0, static_cast<float>(width()), static_cast<float>(height())};
}

void Element::invalidate() {
  Element* top = this;
  for (QWidget* w = this; w; w = w->parentWidget()) {
    if (auto* e = dynamic_cast<Element*>(w)) {
      e->cached_width_.reset();
      e->cached_min_width_.reset();
      e->cached_heights_.clear();
      top = e;
    }
    if (w->isWindow()) break;
  }
  QCoreApplication::postEvent(top, new QEvent(QEvent::LayoutRequest));
  top->updateGeometry();
  update();
}

QSize Element::sizeHint() const {
  const float w = content_width();
  return QSize(static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(height_for_width(w))));
}

QSize Element::minimumSizeHint() const {
  const float w = min_content_width();
  return QSize(static_cast<int>(std::ceil(w)), 0);
}

int Element::heightForWidth(int w) const {
  return static_cast<int>(std::ceil(height_for_width(static_cast<float>(w))));
}

void Element::paintEvent(QPaintEvent*) {
  QPainter qp(this);
  QtPainter p(qp);
  paint(p);
}

bool Element::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) {
    layout_now();
    return true;
  }
  // Shown or hidden, it takes or gives back its space in the parent.
  if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) {
    if (auto* parent = dynamic_cast<Element*>(parentWidget())) parent->invalidate();
  }
  return QWidget::event(event);
}

FlexChild measure_child(const QWidget* widget, const FlexItem& item) {
  FlexChild c;
  c.width = item.width;
  c.height = item.height;
  c.basis = item.basis;
  c.grow = item.grow;
  c.shrink = item.shrink;
  c.min_width = item.min_width;
  c.min_height = item.min_height;
  c.max_width = item.max_width;
  c.max_height = item.max_height;
  c.margin = item.margin;
  c.align_self = item.align_self;
  c.absolute = item.absolute;
  c.left = item.left;
  c.top = item.top;
  c.right = item.right;
  c.bottom = item.bottom;
  if (const auto* e = dynamic_cast<const Element*>(widget)) {
    c.content_width = e->content_width();
    c.min_content_width = e->min_content_width();
    c.height_for_width = [e](float w) { return e->height_for_width(w); };
    c.auto_min_height = e->auto_min_height();
    return c;
  }
  // Any other widget: its size hints, and a fixed size where it has one.
  const QSize hint = widget->sizeHint();
  const QSize min_hint = widget->minimumSizeHint();
  c.content_width = static_cast<float>(std::max(0, hint.width()));
  c.min_content_width = static_cast<float>(std::max(0, min_hint.width()));
  c.content_height = static_cast<float>(std::max(0, hint.height()));
  if (widget->hasHeightForWidth())
    c.height_for_width = [widget](float w) {
      return static_cast<float>(widget->heightForWidth(static_cast<int>(std::ceil(w))));
    };
  if (widget->minimumWidth() == widget->maximumWidth() && c.width.is_auto())
    c.width = Length::px(static_cast<float>(widget->minimumWidth()));
  if (widget->minimumHeight() == widget->maximumHeight() && c.height.is_auto())
    c.height = Length::px(static_cast<float>(widget->minimumHeight()));
  return c;
}

void keep_across_rebuilds(QWidget* widget) { widget->setProperty(kKeptProperty, true); }

bool kept_across_rebuilds(const QWidget* widget) {
  return widget->property(kKeptProperty).toBool();
}

void theme_changed_everywhere() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    std::vector<QWidget*> all{top};
    for (QWidget* w : top->findChildren<QWidget*>()) all.push_back(w);
    for (QWidget* w : all)
      if (auto* e = dynamic_cast<Element*>(w)) e->theme_changed();
    top->update();
    for (QWidget* w : all) w->update();
  }
}

}  // namespace tq::kit
