/*
 * Drives a CapsuleView by hand and checks the face it shows, its clickable areas, its hover
 * animation and the events it sends. A test changes the HUD state, the simulated pointer or the
 * manual clock and then calls render(); the view reads the state through the callback given to
 * attach() and pushes events to the other one. Nothing moves between renders, so an animation
 * begins at the render that first sees a change, and the clock has to be advanced after that
 * render.
 */
#include "capsule/capsule_view.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

#include "capsule/capsule_element.h"
#include "capsule_app.h"
#include "support/manual_executor.h"
#include "support/sim_panel.h"

namespace tq::capsule_window {
namespace {

using capsule::HoverZone;
using capsule::TraceMode;
using std::chrono::milliseconds;

// Holds the view with the simulated surroundings it reads: clock, panel, pointer and state.
class CapsuleViewTest : public ::testing::Test {
 protected:
  CapsuleViewTest() {
    // Qt aborts when a widget is built without an application, so this has to come before the view
    // is made.
    test::capsule_app();
    view = std::make_unique<CapsuleView>(exec, config);
    view->resize(90, 31);
    view->set_panel(&panel);
    view->attach([this] { return &state; },
                 [this](const hud::CapsuleEvent& e) { events.push_back(e); });
    state.hud_clock = exec.now();
    state.phase_started = exec.now();
  }

  // Requesting and flushing together rebuilds the view at once, without a turn of the event loop.
  void render() {
    view->request_rebuild();
    view->flush_rebuild();
  }
  // dx counts from the capsule's left edge, as the panel sits at (675, 48); 15 down is about the
  // middle of its 31 rows. point_away() lies outside the panel.
  void point_at(double dx) { panel.mouse = {675 + dx, 48 + 15}; }
  void point_away() { panel.mouse = {0, 0}; }
  void record(TraceMode mode, std::uint64_t owner = hud::kKeyLive) {
    // The 7 is the second half of the phase key that the button events are expected to carry back.
    state.capsule_phase = hud::PhaseRecording{owner, 7};
    state.capture_phase = mode;
    state.voice_history.observe(milliseconds(0), 0.6f, 0.6f);
    state.voice_history.observe(milliseconds(33), 0.6f, 0.6f);
  }
  QWidget* child(const char* id) { return view->findChild<QWidget*>(id); }
  int mouse_switches() const {
    int n = 0;
    // rfind with position 0 matches only at the start of the string; the comparison adds one for
    // each recorded switch, in either direction.
    for (const auto& c : panel.calls) n += c.rfind("ignores mouse", 0) == 0;
    return n;
  }
  void click(const char* id) {
    QWidget* area = child(id);
    // A fatal assertion leaves only this helper, so a test goes on after a missing area, with the
    // failure recorded.
    ASSERT_NE(area, nullptr) << id;
    QTest::mousePress(area, Qt::LeftButton, {}, QPoint(area->width() / 2, area->height() / 2));
    QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(area->width() / 2, area->height() / 2));
  }

  // The executor, config and panel are declared before the view, so they are destroyed after it.
  test::ManualExecutor exec;
  base::Shared<config::Config> config =
      base::Shared<config::Config>::make(config::Config::defaults());
  SimPanel panel{os::ScreenRect{675, 48, 90, 31}};
  std::unique_ptr<CapsuleView> view;
  hud::HudState state;
  std::vector<hud::CapsuleEvent> events;
};

TEST_F(CapsuleViewTest, HiddenIsAnEmptyRootWithoutFrames) {
  render();
  EXPECT_TRUE(view->items().empty());
  EXPECT_FALSE(view->frame_requested());
  EXPECT_FALSE(view->last_face().has_value());
}

// The zone follows the pointer and the buttons on offer. At dx 70 an armed capsule gives None,
// having only cancel, and a capturing one gives Confirm; 45 lies between the buttons. A retried
// recording has the Confirm zone but no area to click. hovering() is true in each case, as it
// covers the whole capsule.
TEST_F(CapsuleViewTest, ZonesAndAreasFollowTheButtons) {
  struct Case {
    TraceMode mode;
    std::uint64_t owner;
    double dx;
    HoverZone zone;
    bool confirm_area;
  };
  const Case cases[] = {
      {TraceMode::Armed, hud::kKeyLive, 70, HoverZone::None, false},
      {TraceMode::Capturing, hud::kKeyLive, 70, HoverZone::Confirm, true},
      {TraceMode::Capturing, hud::kKeyLive, 20, HoverZone::Cancel, true},
      {TraceMode::Capturing, hud::kKeyLive, 45, HoverZone::None, true},
      {TraceMode::Capturing, hud::kKeyRetry, 70, HoverZone::Confirm, false},
      {TraceMode::Processing, hud::kKeyLive, 10, HoverZone::Cancel, false},
  };
  for (const auto& c : cases) {
    // Drops the hover left by the case before, so that each row starts afresh.
    view->reset_hover();
    record(c.mode, c.owner);
    point_at(c.dx);
    render();
    EXPECT_TRUE(view->hovering());
    EXPECT_EQ(view->hover_zone(), c.zone) << int(c.mode) << " dx " << c.dx;
    EXPECT_EQ(child("capsule-confirm") != nullptr, c.confirm_area) << int(c.mode);
    EXPECT_NE(child("capsule-cancel"), nullptr);
    EXPECT_NE(child("hud-capsule"), nullptr);
    EXPECT_TRUE(view->frame_requested());
  }
  QWidget* confirm = nullptr;
  record(TraceMode::Capturing);
  render();
  confirm = child("capsule-confirm");
  ASSERT_NE(confirm, nullptr);
  // Both areas are 31 wide squares at the ends of the capsule: 59 + 31 = 90.
  EXPECT_EQ(confirm->geometry(), QRect(59, 0, 31, 31));
  EXPECT_EQ(child("capsule-cancel")->geometry(), QRect(0, 0, 31, 31));
  // The confirm area comes first.
  const auto items = view->items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1], confirm);
}

// The ease takes 400 ms, so 200 ms gives 0.5. Turning back starts a new ease from the amount
// reached: 100 ms later it is at 100 / 400 = 0.25 of the way from 0.5 to 0, and a further 300 ms
// end it.
TEST_F(CapsuleViewTest, HoverEasesInAndReversesFromTheCurrentAmount) {
  record(TraceMode::Capturing);
  point_at(45);
  render();
  EXPECT_EQ(view->hover_amount(), 0);
  exec.advance(milliseconds(200));
  render();
  EXPECT_FLOAT_EQ(view->hover_amount(), 0.5f);
  point_away();
  render();  // the reversal starts here, from 0.5
  exec.advance(milliseconds(100));
  render();
  EXPECT_FLOAT_EQ(view->hover_amount(), 0.5f + capsule::ease_in_out_cubic(0.25f) * -0.5f);
  exec.advance(milliseconds(300));
  render();
  EXPECT_EQ(view->hover_amount(), 0);
  EXPECT_EQ(view->hover_zone(), HoverZone::None);

  point_at(80);
  render();
  exec.advance(milliseconds(400));
  render();
  EXPECT_EQ(view->hover_amount(), 1);
  const auto& face = std::get<LiveFace>(*view->last_face());
  EXPECT_EQ(face.frame.hover, 1);
  EXPECT_EQ(face.frame.hover_zone, HoverZone::Confirm);

  // Processing starts to finish: no buttons, the highlight drops at once.
  state.capture_phase = TraceMode::Processing;
  state.progress_frozen = 0.5f;
  state.progress_frozen_at = exec.now();
  render();
  // The pointer hasn't moved and the clock stands still since the amount was 1, so this 0 is a
  // reset and not the end of an ease.
  EXPECT_EQ(view->hover_amount(), 0);
  EXPECT_FALSE(view->hovering());
  EXPECT_EQ(child("capsule-cancel"), nullptr);
}

// Each state is rendered twice, and the second render must not call the panel again.
TEST_F(CapsuleViewTest, MouseSwitchCallsTheWindowOnlyOnChange) {
  record(TraceMode::Capturing);
  render();
  render();
  EXPECT_EQ(mouse_switches(), 1);
  EXPECT_FALSE(panel.ignores_mouse);
  state.capture_phase = TraceMode::Done;
  render();
  render();
  EXPECT_EQ(mouse_switches(), 2);
  EXPECT_TRUE(panel.ignores_mouse);
}

TEST_F(CapsuleViewTest, ButtonsSendTheKeyOfTheFaceTheyWereDrawnOn) {
  record(TraceMode::Capturing);
  render();
  click("capsule-confirm");
  click("capsule-cancel");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, hud::CapsuleEvent::Kind::Confirm);
  EXPECT_EQ(events[0].key, (hud::PhaseKey{hud::kKeyLive, 7}));
  EXPECT_EQ(events[1].kind, hud::CapsuleEvent::Kind::Cancel);
}

// A cancelled phase passes through two faces. While it holds a trace, the old recording fades, at
// 0.5 after 175 ms, and the panel lets clicks through. Once the trace is gone and released_at is
// set, the undo button appears and takes the mouse.
TEST_F(CapsuleViewTest, CancelledFaceFadesThenOffersUndo) {
  record(TraceMode::Capturing);
  const auto snap = state.voice_history.snapshot(milliseconds(40));
  state.capsule_phase = hud::PhaseCancelled{3, snap, exec.now(), std::nullopt, "Cancelled", 42};
  render();
  EXPECT_TRUE(panel.ignores_mouse);
  EXPECT_EQ(child("capsule-cancel-undo"), nullptr);
  exec.advance(milliseconds(175));
  render();
  const auto& fading = std::get<FadingFace>(*view->last_face());
  EXPECT_FLOAT_EQ(fading.fade, 0.5f);
  EXPECT_EQ(fading.frame.mode, TraceMode::Capturing);
  EXPECT_EQ(fading.frame.dot_style, capsule::DotStyle::Pulse);

  auto& cancelled = std::get<hud::PhaseCancelled>(state.capsule_phase);
  // The test changes the state itself here. The appearance is timed from released_at, so 150 ms
  // later it is at 0.5.
  cancelled.trace.reset();
  cancelled.released_at = exec.now();
  exec.advance(milliseconds(150));
  point_at(70);
  render();
  EXPECT_FALSE(panel.ignores_mouse);
  const auto& undo = std::get<UndoFace>(*view->last_face());
  EXPECT_FLOAT_EQ(undo.appear, 0.5f);
  EXPECT_TRUE(undo.hovered);
  EXPECT_EQ(undo.label, "Cancelled");
  EXPECT_EQ(child("capsule-cancel-undo")->geometry(), QRect(61, 0, 29, 31));
  EXPECT_TRUE(view->frame_requested());
  click("capsule-cancel-undo");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, hud::CapsuleEvent::Kind::UndoCancel);
  // The event names the cancelled entry, 42, apart from the phase key, whose 3 belongs to this
  // showing of the face.
  EXPECT_EQ(events[0].entry, 42);
  EXPECT_EQ(events[0].key, (hud::PhaseKey{hud::kKeyCancelled, 3}));
}

// The details area covers the capsule from the start, but the panel passes the mouse through until
// a card is pending. Without a retry value the face is still and asks for no frames.
TEST_F(CapsuleViewTest, ErrorFace) {
  state.capsule_phase = hud::PhaseErrorFace{"Network", std::nullopt, 5};
  render();
  EXPECT_TRUE(panel.ignores_mouse);  // no card pending
  EXPECT_FALSE(view->frame_requested());
  QWidget* details = child("capsule-error-details");
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->geometry(), QRect(0, 0, 90, 31));
  // A pending error card makes the whole capsule one button.
  state.pending_card.emplace();
  render();
  EXPECT_FALSE(panel.ignores_mouse);
  click("capsule-error-details");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, hud::CapsuleEvent::Kind::ErrorDetails);
  EXPECT_EQ(events[0].key, (hud::PhaseKey{hud::kKeyErrorFace, 5}));

  // With a retry value, 9, the button takes the right end, from 61 to 90: the pointer at 65 is on
  // it and at 40 is not.
  state.capsule_phase = hud::PhaseErrorFace{"Timed out", 9, 6};
  point_at(65);
  render();
  EXPECT_TRUE(view->frame_requested());
  EXPECT_TRUE(std::get<ErrorFace>(*view->last_face()).hovered);
  EXPECT_EQ(child("capsule-error-retry")->geometry(), QRect(61, 0, 29, 31));
  point_at(40);
  render();
  EXPECT_FALSE(std::get<ErrorFace>(*view->last_face()).hovered);
}

}  // namespace
}  // namespace tq::capsule_window
