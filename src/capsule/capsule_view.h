#pragma once
// The capsule view and the surface the controller drives: every render turns the controller's
// capsule state into the capsule element and its invisible button areas, polls the pointer for
// the hover highlight and its zones, asks for animation frames while something moves, and
// switches the window between ignoring and accepting the mouse. The surface owns the capsule's
// native panel and the hint panels, and hands the other panels to the surface given for them.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/executor.h"
#include "base/result.h"
#include "base/shared.h"
#include "capsule/capsule_paint.h"
#include "capsule/capsule_window.h"
#include "core/config.h"
#include "hud/hud_view.h"
#include "hud/ports.h"
#include "kit/view.h"

namespace tq::capsule_window {

inline constexpr std::chrono::milliseconds kFrameInterval{16};
inline constexpr float kHoverMs = 400;

class CapsuleView final : public kit::View {
 public:
  CapsuleView(base::Executor& executor, base::Shared<config::Config> config,
              QWidget* parent = nullptr);

  // Where the view reads the capsule state and sends its buttons' events: the controller.
  void attach(std::weak_ptr<hud::HudView> controller);
  using StateSource = std::function<const hud::HudState*()>;
  using EventSink = std::function<void(const hud::CapsuleEvent&)>;
  void attach(StateSource state, EventSink events);
  void set_panel(NativePanel* panel) { panel_ = panel; }
  void reset_hover();
  // The window's mouse state as last set, by the controller or by the view.
  void note_ignores_mouse(bool ignores) { ignores_mouse_ = ignores; }
  // Called when the window's system appearance (its palette or theme) changes.
  void on_appearance_change(std::function<void()> callback) {
    appearance_callback_ = std::move(callback);
  }

  bool hovering() const { return hovering_; }
  float hover_amount() const { return amount_; }
  capsule::HoverZone hover_zone() const { return zone_; }
  // Whether the last render asked for the next animation frame.
  bool frame_requested() const { return frame_requested_; }
  // The face of the last render; none while hidden.
  const std::optional<CapsuleFace>& last_face() const { return face_; }

 protected:
  void render() override;
  void changeEvent(QEvent* event) override;

 private:
  struct Pointer {
    bool inside = false;
    double dx = 0;
  };
  Pointer pointer() const;
  void request_frame();
  void want_ignores_mouse(bool ignores);
  void add_area(const char* id, float left, float top, std::optional<float> width,
                std::optional<float> height, hud::CapsuleEvent event);
  capsule::FrameInputs live_inputs(const hud::HudState& s, base::TimePoint now) const;
  float clock_s(const hud::HudState& s, base::TimePoint now) const;
  void update_hover(capsule::CapsuleFrame& frame, const Pointer& p, base::TimePoint now);

  base::Executor& executor_;
  base::Shared<config::Config> config_;
  StateSource state_;
  EventSink events_;
  std::function<void()> appearance_callback_;
  NativePanel* panel_ = nullptr;
  std::optional<bool> ignores_mouse_;

  bool hovering_ = false;
  float amount_ = 0;
  float start_amount_ = 0;
  std::optional<base::TimePoint> hover_start_;
  capsule::HoverZone zone_ = capsule::HoverZone::None;

  bool frame_requested_ = false;
  bool frame_pending_ = false;
  std::optional<CapsuleFace> face_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class HintPanel;

class CapsuleSurface final : public hud::CapsuleWindow {
 public:
  // The program's surface: the capsule's Qt window at the initial bounds, hidden. The error says
  // why the window could not open.
  static base::Result<std::shared_ptr<CapsuleSurface>, std::string> open(
      base::Executor& executor, base::Shared<config::Config> config);

  // `panel` may be a simulated one; the view is then a window of its own.
  CapsuleSurface(base::Executor& executor, base::Shared<config::Config> config,
                 std::unique_ptr<NativePanel> panel, CapsuleView* view, bool owns_view);
  ~CapsuleSurface() override;

  void attach(std::weak_ptr<hud::HudView> controller) { view_->attach(std::move(controller)); }
  CapsuleView& view() { return *view_; }
  NativePanel& panel() { return *panel_; }
  // The text of an open hint panel.
  std::optional<std::string> hint_text(hud::PanelId id) const;
  // Tells the surface the system's appearance changed.
  void appearance_changed();

  bool has_native_window() const override { return true; }
  void disable_shadow() override;
  void apply_panel_surgery() override;
  void watch_appearance(std::function<void()> on_change) override;
  void follow_system_appearance() override;
  float alpha() const override;
  void set_alpha(float alpha) override;
  void set_ignores_mouse(bool ignores) override;
  void show_bottom_center(double margin) override;
  void order_out() override;
  void reset_hover() override;
  void request_redraw() override;

  base::Result<hud::PanelId, std::string> open_hint(const std::string& text,
                                                    config::AppearanceMode appearance,
                                                    hud::PanelSize size) override;
  bool place_hint(hud::PanelId hint) override;
  void close_hint(hud::PanelId hint) override;

 private:
  base::Executor& executor_;
  base::Shared<config::Config> config_;
  std::unique_ptr<NativePanel> panel_;
  CapsuleView* view_;
  bool owns_view_;
  std::function<void()> on_appearance_;
  std::map<std::uint64_t, std::unique_ptr<HintPanel>> hints_;
  std::uint64_t next_hint_ = 0;
};

}  // namespace tq::capsule_window
