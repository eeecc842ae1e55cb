/*
 * Turns the HUD's state into the capsule's picture and click areas, and manages the windows that
 * show them. CapsuleView pulls the state through state_ at each render, rebuilds its children from
 * nothing and reports clicks through events_; a moving face keeps going because its render asks
 * for one more frame. CapsuleSurface ties the view to its native panel and keeps the hint windows
 * by id. Until attach has supplied a state source, the view renders empty.
 */
#include "capsule/capsule_view.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "capsule/capsule_element.h"
#include "capsule/hint_view.h"
#include "kit/box.h"
#include "kit/theme.h"
#include "kit/view.h"
#include "kit/window.h"
#include "os/appearance.h"
#include "os/desktop.h"
#include "os/panel.h"
#include "system/platform.h"

namespace tq::capsule_window {

namespace {

using capsule::ButtonSet;
using capsule::HoverZone;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Half the shorter side, whatever the size: the outline of a pill.
constexpr float kFullyRounded = 9999;

// A start that lies after now gives 0; converted directly, the negative count would wrap to a huge
// unsigned number.
std::uint64_t whole_ms(base::Duration d) {
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(duration_cast<milliseconds>(d).count());
}

float ms_f(base::Duration d) { return static_cast<float>(whole_ms(d)); }

}  // namespace

// A hint pill in a window of its own, above the capsule.
class HintPanel {
 public:
  HintPanel(base::Executor& executor, const std::string& text, config::AppearanceMode appearance,
            hud::PanelSize size)
      : view_(new HintView(executor, text, appearance)) {
    // The hint takes neither focus nor clicks, and showing it does not activate it, so the window
    // in use keeps the keyboard and the mouse.
    view_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput);
    view_->setAttribute(Qt::WA_ShowWithoutActivating);
    kit::prepare_frameless_window(view_);
    // The pill's own outline: no square corners of the fill where the display does not compose.
    kit::round_window_outline(view_, kFullyRounded);
    view_->resize(static_cast<int>(size.width), static_cast<int>(size.height));
  }
  ~HintPanel() { delete view_; }
  HintView& view() { return *view_; }

 private:
  HintView* view_;
};

// ---------------------------------------------------------------------------------------------
// The view

CapsuleView::CapsuleView(base::Executor& executor, base::Shared<config::Config> config,
                         QWidget* parent)
    : kit::View(executor, {}, parent), executor_(executor), config_(std::move(config)) {}

void CapsuleView::attach(std::weak_ptr<hud::HudView> controller) {
  // Both closures hold the controller weakly, so the view does not keep it alive. Once it is gone
  // the state reads as null, which render draws as an empty capsule, and events are dropped.
  attach(
      [controller]() -> const hud::HudState* {
        auto c = controller.lock();
        return c ? &c->state() : nullptr;
      },
      [controller](const hud::CapsuleEvent& event) {
        if (auto c = controller.lock()) c->on_capsule_event(event);
      });
}

void CapsuleView::attach(StateSource state, EventSink events) {
  state_ = std::move(state);
  events_ = std::move(events);
  request_rebuild();
}

void CapsuleView::changeEvent(QEvent* event) {
  kit::View::changeEvent(event);
  const auto type = event->type();
  // The callback is the one CapsuleSurface sets in its constructor; through it a palette or theme
  // change reaches whoever called watch_appearance.
  if ((type == QEvent::PaletteChange || type == QEvent::ThemeChange) && appearance_callback_) {
    appearance_callback_();
  }
}

void CapsuleView::reset_hover() {
  hovering_ = false;
  amount_ = 0;
  start_amount_ = 0;
  hover_start_.reset();
  zone_ = HoverZone::None;
}

// Asks the panel for the pointer instead of waiting for mouse events, which do not arrive while
// the panel ignores the mouse. The frame's edges count as inside, and dx is measured from its left
// edge.
CapsuleView::Pointer CapsuleView::pointer() const {
  if (!panel_) return {};
  const ScreenPoint p = panel_->mouse_location();
  const os::ScreenRect f = panel_->frame();
  const bool inside = f.x <= p.x && p.x <= f.x + f.width && f.y <= p.y && p.y <= f.y + f.height;
  return {inside, p.x - f.x};
}

void CapsuleView::request_frame() {
  frame_requested_ = true;
  // However often this is called, one timer at most is outstanding. It clears the flag and
  // requests a rebuild, and that render comes back here while the face still moves.
  if (frame_pending_) return;
  frame_pending_ = true;
  // The posted task can outlive the view, so it tests the weak pointer before touching a member.
  executor_.post_after(kFrameInterval, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    frame_pending_ = false;
    request_rebuild();
  });
}

void CapsuleView::want_ignores_mouse(bool ignores) {
  // Render calls this on each frame; the remembered value spares the panel a call when nothing
  // changed.
  if (ignores_mouse_ == ignores) return;
  ignores_mouse_ = ignores;
  if (panel_) panel_->set_ignores_mouse_events(ignores);
}

// Lays an unpainted box over the picture to catch clicks. A missing width or height means the
// parent's full size.
void CapsuleView::add_area(const char* id, float left, float top, std::optional<float> width,
                           std::optional<float> height, hud::CapsuleEvent event) {
  kit::BoxStyle style;
  style.pointer_cursor = true;
  auto* area = new kit::Box(style);
  area->set_id(id);
  kit::FlexItem item;
  item.absolute = true;
  item.left = left;
  item.top = top;
  item.width = width ? kit::Length::px(*width) : kit::Length::full();
  item.height = height ? kit::Length::px(*height) : kit::Length::full();
  area->set_item(item);
  // Sink and event are copied into the handler, so a click reports the phase key of the render
  // that built the area, not whichever phase is current by then.
  area->on_mouse_down([sink = events_, event] {
    if (sink) sink(event);
  });
  add(area);
}

float CapsuleView::clock_s(const hud::HudState& s, base::TimePoint now) const {
  // The remainder is taken on whole milliseconds before the conversion, as a float would lose fine
  // steps over a long run: 3,600,500 ms gives 0.5 s. An hour holds 3000 pulses of 1.2 s, so the
  // wave does not jump at the wrap.
  return static_cast<float>(whole_ms(now - s.hud_clock) % 3'600'000) / 1000.0f;
}

capsule::FrameInputs CapsuleView::live_inputs(const hud::HudState& s, base::TimePoint now) const {
  const base::Duration hud_time = std::max(now - s.hud_clock, base::Duration::zero());
  capsule::FrameInputs in;
  in.snapshot = s.voice_history.snapshot(s.capture_clock.now(hud_time));
  in.expected_ms = s.predicted_ms;
  // Once progress is frozen, the frame is told to finish from the frozen value, by the time passed
  // since then; a negative span counts as zero.
  if (s.progress_frozen_at) {
    in.finishing = 1;
    in.finish_from = s.progress_frozen;
    in.finish_elapsed_ms = std::chrono::duration<float, std::milli>(
                               std::max(now - *s.progress_frozen_at, base::Duration::zero()))
                               .count();
  }
  in.mode_elapsed_ms = ms_f(now - s.phase_started);
  in.clock_s = clock_s(s, now);
  in.exit_style = s.exit_style;
  in.mode = s.capture_phase;
  return in;
}

void CapsuleView::update_hover(capsule::CapsuleFrame& frame, const Pointer& p,
                               base::TimePoint now) {
  // Without buttons the hover is wiped, so buttons that appear under a resting pointer still fade
  // in from zero.
  if (frame.buttons == ButtonSet::None) {
    reset_hover();
    return;
  }
  // Crossing the edge starts a new ramp from the present amount, so turning back midway does not
  // jump: leaving at 0.6 runs from 0.6 down to 0.
  if (p.inside != hovering_) {
    hovering_ = p.inside;
    start_amount_ = amount_;
    hover_start_ = now;
  }
  if (hover_start_) {
    const float t = std::chrono::duration<float, std::milli>(now - *hover_start_).count();
    const float target = hovering_ ? 1.0f : 0.0f;
    // At the end the target is set exactly and the start dropped, which leaves the amount alone
    // until the next crossing.
    if (t >= kHoverMs) {
      amount_ = target;
      hover_start_.reset();
    } else {
      const float e = capsule::ease_in_out_cubic(std::min(std::max(t, 0.0f) / kHoverMs, 1.0f));
      amount_ = start_amount_ + e * (target - start_amount_);
    }
  }
  zone_ = HoverZone::None;
  // Cancel covers 0 to 31 and confirm 59 to 90, the same spans as the click areas in render;
  // change them together. The 28 pixels between belong to neither.
  if (hovering_ && p.dx >= 0 && p.dx <= 90) {
    if (p.dx <= 31) {
      zone_ = HoverZone::Cancel;
    } else if (p.dx >= 59 && frame.buttons == ButtonSet::CancelConfirm) {
      zone_ = HoverZone::Confirm;
    }
  }
}

void CapsuleView::render() {
  // The old children go first, so click areas of an earlier phase cannot linger, even when there
  // is no state and the function returns early.
  clear();
  frame_requested_ = false;
  face_.reset();
  const hud::HudState* state = state_ ? state_() : nullptr;
  if (!state) return;
  const hud::HudState& s = *state;
  const base::TimePoint now = executor_.now();
  const auto appearance = config_.borrow()->appearance_mode;
  // The branches below dereference this key, so they rely on key_of giving one for the recording,
  // error and cancelled phases.
  const std::optional<hud::PhaseKey> key = hud::key_of(s.capsule_phase);

  auto show = [&](CapsuleFace face) {
    // The face is copied for the accessor before it is moved into the element; the order matters.
    face_ = face;
    auto* element = new CapsuleElement(std::move(face), appearance);
    element->set_id("hud-capsule");
    add(element);
  };

  if (const auto* rec = std::get_if<hud::PhaseRecording>(&s.capsule_phase)) {
    if (s.capture_phase != capsule::TraceMode::None) request_frame();
    capsule::CapsuleFrame frame = capsule::compose_frame(live_inputs(s, now));
    // compose_frame decides which buttons exist and update_hover depends on that, so hover is
    // worked out after it and written into the frame before the frame is shown.
    update_hover(frame, pointer(), now);
    frame.hover = amount_;
    frame.hover_zone = zone_;
    want_ignores_mouse(frame.buttons == ButtonSet::None);
    // Kept aside because frame is moved from on the next line, while the click areas still need to
    // know the buttons.
    const ButtonSet buttons = frame.buttons;
    show(LiveFace{std::move(frame)});
    // Confirming takes both buttons and the live owner, whereas cancelling is offered with any
    // buttons at all.
    if (rec->owner == hud::kKeyLive && buttons == ButtonSet::CancelConfirm) {
      add_area("capsule-confirm", 59, 0, 31, 31, hud::CapsuleEvent::confirm(*key));
    }
    if (buttons != ButtonSet::None) {
      add_area("capsule-cancel", 0, 0, 31, 31, hud::CapsuleEvent::cancel(*key));
    }
  } else if (const auto* err = std::get_if<hud::PhaseErrorFace>(&s.capsule_phase)) {
    // The error face takes the mouse just while a card is pending; otherwise clicks go through to
    // the window beneath.
    want_ignores_mouse(!s.pending_card.has_value());
    const bool retry = err->retry_entry.has_value();
    bool hovered = false;
    // The pointer is polled, so the retry button needs a steady run of frames to show its hover.
    // The face without retry stands still and asks for none.
    if (retry) {
      request_frame();
      const Pointer p = pointer();
      hovered = p.inside && p.dx >= 61 && p.dx <= 90;
    }
    show(ErrorFace{err->label, retry, hovered});
    if (retry) {
      add_area("capsule-error-retry", 61, 0, 29, 31,
               hud::CapsuleEvent::error_retry(*key, *err->retry_entry));
    } else {
      add_area("capsule-error-details", 0, 0, std::nullopt, std::nullopt,
               hud::CapsuleEvent::error_details(*key));
    }
  } else if (const auto* c = std::get_if<hud::PhaseCancelled>(&s.capsule_phase)) {
    request_frame();
    // A cancelled take has two stages: while its trace is still held the trace fades and the mouse
    // is ignored, and once it is released the undo button appears and takes clicks.
    if (!c->trace) {
      want_ignores_mouse(false);
      const Pointer p = pointer();
      const bool hovered = p.inside && p.dx >= 61 && p.dx <= 90;
      // The undo offer pops in from the moment the frozen trace is let go.
      const base::TimePoint from = c->released_at.value_or(c->since);
      // The button is fully shown after 300 ms, so 150 ms gives 0.5. The value goes on growing,
      // and paint_undo clamps it.
      show(UndoFace{c->label, ms_f(now - from) / 300.0f, hovered});
      add_area("capsule-cancel-undo", 61, 0, 29, 31,
               hud::CapsuleEvent::undo_cancel(*key, c->entry));
    } else {
      want_ignores_mouse(true);
      capsule::FrameInputs in;
      // The stored snapshot is composed as if still capturing, so the strokes keep their last
      // shape while the fade runs out over 350 ms.
      in.snapshot = *c->trace;
      in.expected_ms = s.predicted_ms;
      in.mode_elapsed_ms = ms_f(now - c->since);
      in.clock_s = clock_s(s, now);
      in.exit_style = capsule::ExitStyle::Blank;
      in.mode = capsule::TraceMode::Capturing;
      show(FadingFace{capsule::compose_frame(in), ms_f(now - c->since) / 350.0f});
    }
  }
  // The children were just created, so they need positions before they can be painted or clicked.
  layout_now();
}

// ---------------------------------------------------------------------------------------------
// The surface

base::Result<std::shared_ptr<CapsuleSurface>, std::string> CapsuleSurface::open(
    base::Executor& executor, base::Shared<config::Config> config) {
  auto* view = new CapsuleView(executor, config);
  std::unique_ptr<NativePanel> panel =
      open_qt_panel(window_options(initial_bounds(primary_display())), view);
  if (!panel) {
    // With no panel to take the view over, it is still ours to free. On success it goes to the
    // surface with owns_view false, so the surface does not delete it.
    delete view;
    return base::err(std::string("the capsule window could not be created"));
  }
  return std::make_shared<CapsuleSurface>(executor, std::move(config), std::move(panel), view,
                                          false);
}

CapsuleSurface::CapsuleSurface(base::Executor& executor, base::Shared<config::Config> config,
                               std::unique_ptr<NativePanel> panel, CapsuleView* view,
                               bool owns_view)
    : executor_(executor),
      config_(std::move(config)),
      panel_(std::move(panel)),
      view_(view),
      owns_view_(owns_view) {
  // The view keeps a plain pointer to the panel, which is why the destructor resets panel_ last.
  view_->set_panel(panel_.get());
  // The capsule fills its window, a pill as high as the window: where the display does not
  // compose, the window's outline is cut to it, so no square corner of the fill shows.
  kit::round_window_outline(view_, kFullyRounded);
  view_->on_appearance_change([this] { appearance_changed(); });
}

CapsuleSurface::~CapsuleSurface() {
  // Hints go first, then a view owned here, then the panel the view points to.
  hints_.clear();
  if (owns_view_) delete view_;
  panel_.reset();
}

std::optional<std::string> CapsuleSurface::hint_text(hud::PanelId id) const {
  auto it = hints_.find(id.value);
  if (it == hints_.end()) return std::nullopt;
  return it->second->view().text();
}

void CapsuleSurface::appearance_changed() {
  if (on_appearance_) on_appearance_();
}

void CapsuleSurface::disable_shadow() { os::desktop().panels.set_has_shadow(*panel_, false); }
void CapsuleSurface::apply_panel_surgery() { capsule_window::apply_panel_surgery(*panel_); }

void CapsuleSurface::watch_appearance(std::function<void()> on_change) {
  on_appearance_ = std::move(on_change);
}

void CapsuleSurface::follow_system_appearance() {
  // The shared theme is updated before the redraw, so the windows repaint with the new colours and
  // not the old ones.
  kit::theme().set_system_appearance(os::desktop().appearance.system_appearance() ==
                                             os::Appearance::Dark
                                         ? kit::Appearance::Dark
                                         : kit::Appearance::Light);
  kit::redraw_all_windows();
}

float CapsuleSurface::alpha() const { return panel_->alpha(); }
void CapsuleSurface::set_alpha(float alpha) { panel_->set_alpha(alpha); }

void CapsuleSurface::set_ignores_mouse(bool ignores) {
  panel_->set_ignores_mouse_events(ignores);
  // The view compares against its own remembered value before calling the panel, so it has to hear
  // of a change made here.
  view_->note_ignores_mouse(ignores);
}

void CapsuleSurface::show_bottom_center(double margin) {
  // Placed before it is brought to the front, so it does not flash up at its former position.
  platform::position_window_bottom_center(*panel_, margin);
  panel_->order_front_regardless();
}

void CapsuleSurface::order_out() { panel_->order_out(); }
void CapsuleSurface::reset_hover() { view_->reset_hover(); }
void CapsuleSurface::request_redraw() { view_->request_rebuild(); }

namespace {
// Hint panels are numbered apart from the panels of the other surface.
constexpr std::uint64_t kHintIds = std::uint64_t{1} << 48;
}  // namespace

base::Result<hud::PanelId, std::string> CapsuleSurface::open_hint(const std::string& text,
                                                                  config::AppearanceMode appearance,
                                                                  hud::PanelSize size) {
  const std::uint64_t id = kHintIds + ++next_hint_;
  hints_.emplace(id, std::make_unique<HintPanel>(executor_, text, appearance, size));
  return hud::PanelId{id};
}

// The hint stands 6 points above the capsule, centred on it.
bool CapsuleSurface::place_hint(hud::PanelId id) {
  auto it = hints_.find(id.value);
  if (it == hints_.end()) return false;
  QWidget& w = it->second->view();
  const os::ScreenRect capsule = panel_->frame();
  const double width = w.width();
  const double height = w.height();
  const double x = capsule.x + (capsule.width - width) / 2;
  const double y = capsule.y + capsule.height + 6;  // bottom-left origin
  const QScreen* screen = w.screen();
  const double screen_h = screen ? screen->geometry().height() : 0;
  // Panel frames count y upwards from the bottom and Qt counts down from the top. On a screen 1000
  // high, a capsule at y = 20 and 31 high puts the hint's lower edge at 57; a hint 24 high then
  // goes to 1000 - 57 - 24 = 919.
  w.move(static_cast<int>(std::round(x)), static_cast<int>(std::round(screen_h - y - height)));
  w.show();
  return true;
}

// Erasing the entry destroys the HintPanel and with it the window; an unknown id does nothing.
void CapsuleSurface::close_hint(hud::PanelId id) { hints_.erase(id.value); }

}  // namespace tq::capsule_window
