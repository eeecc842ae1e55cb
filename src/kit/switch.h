#pragma once
// Switch: an on/off track with a sliding knob ("switch.background" off, "primary.background"
// on). A click or the space key flips it and reports the new state; set_checked does not report.

#include <functional>

#include "kit/element.h"

namespace tq::kit {

class Switch : public Element {
 public:
  explicit Switch(bool checked = false, QWidget* parent = nullptr);

  bool checked() const { return checked_; }
  void set_checked(bool checked);
  void on_toggle(std::function<void(bool)> handler) { on_toggle_ = std::move(handler); }
  // What a click does.
  void toggle();

  void paint(Painter& painter) override;
  Corners corner_radii() const override;
  float content_width() const override { return kWidth; }
  float min_content_width() const override { return kWidth; }
  float height_for_width(float) const override { return kHeight; }

  static constexpr float kWidth = 36;
  static constexpr float kHeight = 20;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool checked_;
  bool pressed_ = false;
  std::function<void(bool)> on_toggle_;
};

}  // namespace tq::kit
