#pragma once
// The capsule's native window on the simulated desktop: the simulation keeps the panel settings
// it is given (os/sim/panels.h), the window adds what it does itself, in the same order of calls.

#include <cstdint>
#include <string>

#include "capsule/capsule_window.h"
#include "os/sim/panels.h"

namespace tq::capsule_window {

class SimPanel final : public NativePanel, public os::sim::PanelRecord {
 public:
  explicit SimPanel(os::ScreenRect frame, std::uint64_t style_mask = 0x0F, bool panel = true)
      : PanelRecord(style_mask, panel), frame_(frame) {}

  os::ScreenRect frame() const override { return frame_; }
  void set_frame_origin(double x, double y) override {
    frame_.x = x;
    frame_.y = y;
    calls.push_back("origin " + std::to_string(static_cast<int>(x)) + "," +
                    std::to_string(static_cast<int>(y)));
  }
  void order_front_regardless() override {
    visible = true;
    calls.push_back("order front");
  }
  void order_out() override {
    visible = false;
    calls.push_back("order out");
  }
  float alpha() const override { return alpha_; }
  void set_alpha(float alpha) override { alpha_ = alpha; }
  void set_ignores_mouse_events(bool ignores) override {
    ignores_mouse = ignores;
    calls.push_back(std::string("ignores mouse") + (ignores ? " yes" : " no"));
  }
  ScreenPoint mouse_location() const override { return mouse; }

  bool visible = false;
  bool ignores_mouse = false;
  ScreenPoint mouse{-1000, -1000};

 private:
  os::ScreenRect frame_;
  float alpha_ = 1;
};

}  // namespace tq::capsule_window
