/*
 * Draws a framed field and builds a fresh QMenu from the item list each time it opens. A click or
 * key press leads to open_menu, whose actions call confirm with the index they were built for;
 * confirm stores the selection, repaints, then runs the handler. The selection is either empty or
 * a valid index into items_, a rule set_items and confirm both enforce, so paint and selected_text
 * can index without a range check.
 */
#include "kit/select.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>

#include "kit/assets.h"
#include "kit/qt_painter.h"
#include "kit/text.h"
#include "kit/window.h"

namespace tq::kit {
namespace {

constexpr float kPadX = 11;
constexpr float kChevron = 14;
constexpr float kChevronGap = 8;
const FontSpec kFont{13, 400, {}};

}  // namespace

Select::Select(std::vector<std::string> items, std::optional<std::size_t> selected, QWidget* parent)
    : Element(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  set_items(std::move(items), selected);
}

Select::~Select() {
  if (menu_) menu_->deleteLater();
}

void Select::set_items(std::vector<std::string> items, std::optional<std::size_t> selected) {
  items_ = std::move(items);
  // Checked against items_, as the parameter has been moved from. With 3 items, index 2 is kept
  // and index 3 becomes no selection.
  selected_ = selected && *selected < items_.size() ? selected : std::nullopt;
  invalidate();
}

std::string Select::selected_text() const { return selected_ ? items_[*selected_] : std::string(); }

void Select::set_placeholder(std::string text) {
  placeholder_ = std::move(text);
  update();
}

void Select::confirm(std::size_t index) {
  if (index >= items_.size()) return;
  selected_ = index;
  update();
  if (on_confirm_) {
    // Runs a copy, so a handler that replaces on_confirm_ does not destroy the function being
    // executed. The text is copied into the argument too, so the handler may call set_items.
    auto handler = on_confirm_;
    handler(items_[index]);
  }
}

bool Select::menu_open() const { return menu_ && menu_->isVisible(); }

QMenu* Select::menu() const { return static_cast<QMenu*>(menu_.data()); }

void Select::open_menu() {
  if (menu_open() || items_.empty()) return;
  auto* menu = new QMenu(this);
  // Once the closed menu is deleted, the QPointer menu_ turns null by itself.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Rounded only where the display composes the list's corners over what lies under it;
  // elsewhere the list is square, opaque in its own colour, rather than cornered in black.
  const bool rounded = prepare_frameless_window(menu, "popover.background");
  menu->setStyleSheet(QString::fromStdString(menu_style_sheet(rounded)));
  for (std::size_t i = 0; i < items_.size(); ++i) {
    QAction* a = menu->addAction(QString::fromStdString(items_[i]));
    a->setCheckable(true);
    // An empty selection equals no index, so nothing is ticked then.
    a->setChecked(selected_ == i);
    QObject::connect(a, &QAction::triggered, this, [this, i] { confirm(i); });
  }
  // Never narrower than the box it drops from; wider where an item needs it.
  if (menu_width_) {
    menu->setFixedWidth(static_cast<int>(*menu_width_));
  } else {
    menu->setMinimumWidth(width());
  }
  menu_ = menu;
  menu->popup(mapToGlobal(QPoint(0, height() + 4)));
}

float Select::content_width() const {
  // Measures the placeholder and every item, so choosing another item leaves the width unchanged.
  // A widest text of 100 gives 22 + 100 + 8 + 14 = 144.
  float widest = text_metrics().advance(placeholder_, kFont);
  for (const std::string& s : items_) widest = std::max(widest, text_metrics().advance(s, kFont));
  return kPadX * 2 + widest + kChevronGap + kChevron;
}

void Select::paint(Painter& p) {
  const RectF b = bounds();
  const float alpha = enabled_alpha();
  const bool focused = hasFocus() || menu_open();
  p.quad({b, corner_radii(), key("background").resolve().alpha_mul(alpha), Edges::all(1),
          key(focused ? "ring" : "input.border").resolve().alpha_mul(alpha)});
  // Reverses the sum in content_width: a field 144 wide leaves 100 for text, and one narrower than
  // 44 leaves 0.
  const float text_w = std::max(0.0f, b.w - 2 * kPadX - kChevron - kChevronGap);
  const bool empty = !selected_;
  TextRun run;
  run.text = elide_text(empty ? placeholder_ : items_[*selected_], text_w, kFont, text_metrics());
  run.box = {kPadX, 0, text_w, b.h};
  run.font = kFont;
  run.color = key(empty ? "muted.foreground" : "foreground").resolve().alpha_mul(alpha);
  run.clip = true;
  p.text(run);
  p.icon({std::string(kChevronDownIcon),
          {b.w - kPadX - kChevron, (b.h - kChevron) / 2, kChevron, kChevron},
          key("muted.foreground").resolve().alpha_mul(alpha)});
}

void Select::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() == Qt::LeftButton) open_menu();
}

void Select::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Down:
      event->accept();
      open_menu();
      return;
    default:
      Element::keyPressEvent(event);
  }
}

}  // namespace tq::kit
