/*
 * Paints a two-state track with a round knob and flips it on a left click or the space key. Both
 * inputs go through toggle, which stores the new state and requests a repaint before it calls the
 * handler.
 */
#include "kit/switch.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace tq::kit {

Switch::Switch(bool checked, QWidget* parent) : Element(parent), checked_(checked) {
  set_item(fixed_item(kWidth, kHeight));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
}

void Switch::set_checked(bool checked) {
  if (checked_ == checked) return;
  checked_ = checked;
  update();
}

void Switch::toggle() {
  checked_ = !checked_;
  update();
  if (on_toggle_) {
    // The copy keeps the function alive if the handler replaces on_toggle_.
    auto handler = on_toggle_;
    handler(checked_);
  }
}

Corners Switch::corner_radii() const { return Corners::all(kHeight / 2); }

void Switch::paint(Painter& p) {
  const float alpha = enabled_alpha();
  const Rgba track = (checked_ ? key("primary.background") : key("switch.background")).resolve();
  p.quad({{0, 0, kWidth, kHeight}, corner_radii(), track.alpha_mul(alpha), {}, {}});
  constexpr float inset = 2;
  constexpr float knob = kHeight - 2 * inset;
  // The knob is 20 - 2 * 2 = 16 across, so its left edge sits at 2 when off and at 36 - 2 - 16 =
  // 18 when on.
  const float x = checked_ ? kWidth - inset - knob : inset;
  p.shadow({{x, inset + 0.5f, knob, knob}, Corners::all(knob / 2), 2, Rgba::black(0.15f * alpha)});
  p.quad({{x, inset, knob, knob},
          Corners::all(knob / 2),
          key("background").resolve().alpha_mul(alpha),
          {},
          {}});
}

void Switch::mousePressEvent(QMouseEvent* event) {
  event->accept();
  pressed_ = event->button() == Qt::LeftButton;
}

void Switch::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // Releasing outside the control cancels the click.
  if (pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    toggle();
  pressed_ = false;
}

void Switch::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space) {
    event->accept();
    toggle();
    return;
  }
  Element::keyPressEvent(event);
}

}  // namespace tq::kit
