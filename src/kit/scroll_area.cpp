#include "kit/scroll_area.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

#include "kit/qt_painter.h"

namespace tq::kit {
namespace {

// The scroll area sizes its content itself (it is not resizable by Qt's rules), yet Qt's scroll
// area asks for the content's size hints on every resize: measuring a long list for answers it
// then ignores is what they would cost.
class ScrollContent final : public Box {
 public:
  explicit ScrollContent(BoxStyle style) : Box(std::move(style)) {}
  QSize sizeHint() const override { return size(); }
  QSize minimumSizeHint() const override { return {0, 0}; }
};

}  // namespace

ScrollArea::ScrollArea(BoxStyle content_style, QWidget* parent)
    : Element(parent), area_(new QScrollArea(this)) {
  content_ = new ScrollContent(content_style);
  area_->setFrameShape(QFrame::NoFrame);
  area_->setWidgetResizable(false);
  area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  area_->viewport()->setAutoFillBackground(false);
  area_->setAutoFillBackground(false);
  area_->setWidget(content_);
  // The scroll area paints its widget's background otherwise; the content's boxes paint theirs.
  content_->setAutoFillBackground(false);
  area_->viewport()->installEventFilter(this);
  QObject::connect(area_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
    if (!laying_out_) wanted_y_ = v;
  });
  theme_changed();
}

int ScrollArea::scroll_y() const { return area_->verticalScrollBar()->value(); }

void ScrollArea::set_scroll_y(int y) {
  wanted_y_ = std::max(0, y);
  area_->verticalScrollBar()->setValue(wanted_y_);
}

int ScrollArea::max_scroll_y() const { return area_->verticalScrollBar()->maximum(); }

float ScrollArea::content_width() const { return content_->content_width(); }

float ScrollArea::height_for_width(float width) const { return content_->height_for_width(width); }

void ScrollArea::layout_now() {
  if (laying_out_) return;
  laying_out_ = true;
  area_->setGeometry(rect());
  // A view of another size shows other rows of the virtual lists inside.
  LayoutEverything in_another_view(area_->viewport()->size() != laid_out_viewport_);
  // A scroll bar that appears or goes changes the viewport's width: lay out once more then.
  for (int pass = 0; pass < 2; ++pass) {
    const int vw = area_->viewport()->width();
    const int vh = area_->viewport()->height();
    const float h = content_->height_for_width(static_cast<float>(vw));
    // Only the size: the scroll area owns the content's position.
    content_->place_size(QSize(vw, std::max(vh, static_cast<int>(std::ceil(h)))));
    if (area_->viewport()->width() == vw) break;
  }
  // Resizing the content clamps the scroll bar to the new height; the position the user had
  // comes back as far as the content still reaches.
  QScrollBar* bar = area_->verticalScrollBar();
  bar->setValue(std::min(wanted_y_, bar->maximum()));
  laid_out_viewport_ = area_->viewport()->size();
  laying_out_ = false;
}

void ScrollArea::resizeEvent(QResizeEvent* event) {
  Element::resizeEvent(event);
  layout_after_resize();
}

bool ScrollArea::eventFilter(QObject* watched, QEvent* event) {
  // Only a new width or height matters: a hidden area's viewport hears of its last resize when it
  // is shown, after the content was laid out for that very size.
  if (watched == area_->viewport() && event->type() == QEvent::Resize && !laying_out_ &&
      area_->viewport()->size() != laid_out_viewport_ && !defer_while_showing_added())
    layout_now();
  return Element::eventFilter(watched, event);
}

void ScrollArea::theme_changed() {
  // On the scroll bar alone: a style sheet gives every widget under it Qt's style-sheet style,
  // whose polishing and painting cost each row of a long list dearly.
  area_->verticalScrollBar()->setStyleSheet(
      QString(
          "QScrollBar:vertical { background: %1; width: 10px; margin: 2px; }"
          "QScrollBar::handle:vertical { background: %2; border-radius: 3px; min-height: 24px; }"
          "QScrollBar::handle:vertical:hover { background: %3; }"
          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
          "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
          .arg(style_sheet_color(theme().color("scrollbar.background")),
               style_sheet_color(theme().color("scrollbar.thumb.background")),
               style_sheet_color(theme().color("scrollbar.thumb.hover.background"))));
}

}  // namespace tq::kit
