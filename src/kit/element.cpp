#include "kit/element.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QVariant>

#include <cmath>
#include <vector>

#include "kit/box.h"
#include "kit/list.h"
#include "kit/paint_tree.h"
#include "kit/qt_painter.h"

namespace tq::kit {
namespace {

constexpr const char* kKeptProperty = "tq_kit_kept";

int showing_added = 0;
int laying_out_everything = 0;

// A virtual list has its height whatever its rows show (every row has the one height): a change
// inside it lays out the list alone, not the window around it.
bool holds_its_changes(const QWidget* w) { return dynamic_cast<const VirtualList*>(w) != nullptr; }

// The top element of the tree `e` sits in now: the outermost element below its window, or the
// virtual list around it.
Element* top_element(Element* e) {
  Element* top = e;
  for (QWidget* w = e; w; w = w->parentWidget()) {
    if (auto* el = dynamic_cast<Element*>(w)) top = el;
    if (w->isWindow() || holds_its_changes(w)) break;
  }
  return top;
}

}  // namespace

// The one deferred layout pass of the current turn. Qt merges a posted layout request only by
// looking through every waiting event, and each new widget leaves one waiting (its polish), so
// one request per element would cost the square of the tree's size. Instead the elements to lay
// out are listed here and a single request, addressed to this object, lays them all out.
class LayoutPass final : public QObject {
 public:
  static void queue(Element* top) {
    if (top->layout_queued_) return;
    top->layout_queued_ = true;
    LayoutPass& pass = instance();
    pass.queued_.emplace_back(top);
    pass.post();
  }

  // An element shown without laying itself out: laid out at the end of the pass unless a layout
  // of its tree reached it.
  static void queue_shown(Element* e) {
    LayoutPass& pass = instance();
    pass.shown_.emplace_back(e);
    pass.post();
  }

 protected:
  bool event(QEvent* event) override {
    if (event->type() != QEvent::LayoutRequest) return QObject::event(event);
    run();
    return true;
  }

 private:
  static LayoutPass& instance() {
    // Owned by the application, so it goes with it and a later application gets a new one.
    static QPointer<LayoutPass> pass;
    if (!pass) pass = new LayoutPass(QCoreApplication::instance());
    return *pass;
  }

  explicit LayoutPass(QObject* parent) : QObject(parent) {}

  void post() {
    if (posted_) return;
    posted_ = true;
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
  }

  void run() {
    std::vector<QPointer<Element>> queued;
    queued.swap(queued_);
    std::vector<QPointer<Element>> shown;
    shown.swap(shown_);
    posted_ = false;
    for (const QPointer<Element>& e : queued)
      if (e) e->layout_queued_ = false;
    // An element listed while apart from any tree may have been put in one since: its tree's
    // top, which that placing changed as well, lays it out, once for all of them.
    std::vector<QPointer<Element>> tops;
    for (const QPointer<Element>& e : queued) {
      if (!e) continue;
      Element* top = top_element(e);
      if (top->layout_queued_) continue;
      top->layout_queued_ = true;
      tops.emplace_back(top);
    }
    for (const QPointer<Element>& top : tops)
      if (top) top->layout_queued_ = false;
    for (const QPointer<Element>& top : tops) {
      if (!top) continue;
      // A request Qt posted to it meanwhile (a child shown) asks for what happens here and now.
      QCoreApplication::removePostedEvents(top, QEvent::LayoutRequest);
      top->layout_now();
    }
    for (const QPointer<Element>& e : shown)
      if (e && e->isVisible()) e->layout_after_resize();
    // What moved may have moved away from under the pointer, or under it.
    Box::follow_pointer();
  }

  std::vector<QPointer<Element>> queued_;
  std::vector<QPointer<Element>> shown_;
  bool posted_ = false;
};

FlexItem fill_item() {
  FlexItem item;
  item.grow = 1;
  item.shrink = 1;
  item.basis = Length::px(0);
  return item;
}

FlexItem rigid_item() {
  FlexItem item;
  item.shrink = 0;
  return item;
}

FlexItem full_width_item() {
  FlexItem item;
  item.width = Length::full();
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

void Element::place(const RectF& r) {
  const bool moved = placed_ && (placed_->x != r.x || placed_->y != r.y);
  // A virtual list chooses its rows by where it stands in the view, which a move of anything
  // around it changes: it always looks again.
  const bool holds =
      laying_out_everything == 0 && placed_ == r && laid_out_shown_ && !holds_its_changes(this);
  placing_ = true;
  set_placed_rect(r);
  placing_ = false;
  if (holds && laid_out_for_ == bounds() && isVisible()) return;
  LayoutEverything moved_along(moved);
  layout_now();
  laid_out();
}

void Element::place_size(QSize size) {
  placing_ = true;
  resize(size);
  placing_ = false;
  layout_now();
  laid_out();
}

void Element::layout_after_resize() {
  if (placing_ || laid_out_for_ == bounds() || defer_while_showing_added()) return;
  layout_now();
  laid_out();
}

void Element::laid_out() {
  laid_out_for_ = bounds();
  laid_out_shown_ = isVisible();
}

Element::LayoutEverything::LayoutEverything(bool when) : active_(when) {
  if (active_) ++laying_out_everything;
}

Element::LayoutEverything::~LayoutEverything() {
  if (active_) --laying_out_everything;
}

bool Element::defer_while_showing_added() {
  if (showing_added == 0 || isWindow()) return false;
  LayoutPass::queue_shown(this);
  return true;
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
      e->laid_out_for_.reset();
      top = e;
    }
    if (w->isWindow() || holds_its_changes(w)) break;
  }
  LayoutPass::queue(top);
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
    // Qt asks too when a child is shown; the pass already waiting lays this element out anyway.
    if (!layout_queued_) layout_now();
    return true;
  }
  // A child that comes or goes (also one deleted, which tells nobody else) changes the layout.
  if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved)
    laid_out_for_.reset();
  // Shown or hidden, it takes or gives back its space in the parent.
  if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) {
    if (auto* parent = dynamic_cast<Element*>(parentWidget())) parent->invalidate();
  }
  return QWidget::event(event);
}

FlexChild measure_child(const QWidget* widget, const FlexItem& item) {
  FlexChild c;
  c.item = item;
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
  if (widget->minimumWidth() == widget->maximumWidth() && c.item.width.is_auto())
    c.item.width = Length::px(static_cast<float>(widget->minimumWidth()));
  if (widget->minimumHeight() == widget->maximumHeight() && c.item.height.is_auto())
    c.item.height = Length::px(static_cast<float>(widget->minimumHeight()));
  return c;
}

ShowingAdded::ShowingAdded() { ++showing_added; }
ShowingAdded::~ShowingAdded() { --showing_added; }

void keep_across_rebuilds(QWidget* widget) { widget->setProperty(kKeptProperty, true); }

bool kept_across_rebuilds(const QWidget* widget) {
  // Most widgets have no dynamic property at all; the lookup by name goes through every static
  // property first, which a rebuild would pay for each widget it drops.
  if (widget->dynamicPropertyNames().isEmpty()) return false;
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
