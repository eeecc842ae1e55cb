// The panels on screen as the real controller drives them, through the capsule surface as the
// program wires it: the capsule and the hint stay with the capsule surface, every other panel
// comes here.

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capsule/capsule_view.h"
#include "hud/hud_fixture.h"
#include "i18n/i18n.h"
#include "kit/paint_tree.h"
#include "os/sim/hotkeys.h"
#include "os/sim/workspace.h"
#include "panels/card_view.h"
#include "panels/panel_surface.h"
#include "panels/toast_view.h"
#include "panels/update_prompt_view.h"
#include "panels_app.h"
#include "support/sim_panel.h"
#include "system/hotkey.h"

namespace tq::panels {
namespace {

using namespace std::chrono_literals;

// The capsule's place on the simulated screen (AppKit's frame).
constexpr os::ScreenRect kCapsule{675, 48, 90, 31};

class ControllerPanelsTest : public test::HudTest {
 protected:
  ControllerPanelsTest() {
    test::panels_app();
    i18n::init("en");
    os::sim::workspace().set_screens({{0, 0, 1440, 875}});
  }
  ~ControllerPanelsTest() override {
    view.reset();
    capsule.reset();
  }

  // As start-up wires it: the panel surface learns the capsule's frame from the capsule surface,
  // and the controller drives the capsule window and the panels apart.
  void create_wired_view() {
    panels = std::make_shared<PanelSurface>(exec);
    capsule = std::make_shared<capsule_window::CapsuleSurface>(
        exec, config, std::make_unique<capsule_window::SimPanel>(kCapsule),
        new capsule_window::CapsuleView(exec, config), true);
    panels->set_capsule_frame([w = std::weak_ptr<capsule_window::CapsuleSurface>(
                                   capsule)]() -> std::optional<os::ScreenRect> {
      if (auto c = w.lock()) return c->panel().frame();
      return std::nullopt;
    });
    create_view_on(capsule, panels);
    capsule->attach(view);
    run();
  }

  // The controller on the panel surface, with a recorder in place of the capsule window, the
  // capsule standing at its usual place.
  void create_view_on_panels() {
    panels = std::make_shared<PanelSurface>(exec);
    panels->set_capsule_frame([] { return std::optional<os::ScreenRect>(kCapsule); });
    auto recorder = std::make_shared<test::RecordingSurface>();
    recorder->native = false;
    create_view_on(recorder, panels);
  }

  // The fixture's controller, on another surface.
  void create_view_on(std::shared_ptr<hud::CapsuleWindow> capsule_window,
                      std::shared_ptr<hud::PanelHost> panel_host) {
    auto [tx, rx] = make_command_channel();
    commands = tx;
    auto started = hotkey::start(tx);
    ASSERT_TRUE(started.ok());
    hotkeys.emplace(std::move(started.value()));
    audio::Recorder::Options recorder_options;
    recorder_options.input = mic;
    recorder_options.clock = &exec;
    sessions = std::make_shared<test::CapturingSessions>(
        std::make_shared<hud::LiveSessionService>(session_options(), recorder_options));
    hud::HudServices services{
        exec,
        background,
        windows.given(),
        std::make_shared<hud::PlatformServices>(),
        pastes.given(),
        sessions,
        focus,
        context,
        account.given(),
    };
    view = hud::HudView::create(config, *history, dictionary.given(), auth, &*hotkeys, tap, updater,
                                tx, std::move(rx), std::move(capsule_window), std::move(panel_host),
                                services);
    run();
  }

  // The open panels of a kind, oldest first.
  std::vector<hud::PanelId> open(PanelKind kind) const {
    std::vector<hud::PanelId> out;
    for (hud::PanelId id : panels->open_panels()) {
      if (panels->kind(id) == kind) out.push_back(id);
    }
    return out;
  }
  template <class V>
  V* only(PanelKind kind) const {
    auto ids = open(kind);
    EXPECT_EQ(ids.size(), 1u);
    return ids.size() == 1 ? dynamic_cast<V*>(panels->view(ids[0])) : nullptr;
  }
  std::optional<os::ScreenRect> frame_of(PanelKind kind) const {
    auto ids = open(kind);
    if (ids.size() != 1) return std::nullopt;
    return panels->frame(ids[0]);
  }
  // Clicks an element of a panel as a person would; the controller then handles the command.
  void click_in(QWidget* panel, const char* id) {
    ASSERT_NE(panel, nullptr);
    run();
    kit::layout_tree(panel);
    ASSERT_TRUE(test::click(panel, id)) << id;
    run();
  }

  // A dictation whose text cannot be pasted ends on the copied card.
  void dictate_onto_the_copied_card(const std::string& text) {
    focus->snapshot.focus_class = hud::FocusClass::NotEditable;
    peer->set_default_script(peers::final_on_stop(text, "en"));
    create_wired_view();
    ASSERT_NO_FATAL_FAILURE(speak_and_stop());
    ASSERT_TRUE(wait_until([&] { return !view->has_session(); }));
    ASSERT_TRUE(wait_until([&] { return open(PanelKind::Card).size() == 1; }));
    // The capsule finishes and fades out; the card stays.
    advance(1s);
    ASSERT_EQ(state().busy, hud::BusyState::Idle);
    ASSERT_EQ(open(PanelKind::Card).size(), 1u);
  }

  // A failed take that was saved: the error face, and the "take saved" toast.
  void fail_a_saved_take() {
    start_recording();
    advance(1s);
    ASSERT_TRUE(wait_for_frames(9));
    peer->act(0, {peers::Action::text(peers::msg::error("asr_failed", "model busy"))});
    ASSERT_TRUE(wait_until([&] { return !view->has_session(); }));
  }

  std::shared_ptr<PanelSurface> panels;
  std::shared_ptr<capsule_window::CapsuleSurface> capsule;
};

bool same(const std::optional<os::ScreenRect>& a, const os::ScreenRect& b) {
  return a && a->x == b.x && a->y == b.y && a->width == b.width && a->height == b.height;
}

TEST_F(ControllerPanelsTest, AnErrorDuringATakeOpensTheCardAboveTheCapsuleAndAToastAboveTheCard) {
  create_wired_view();
  start_recording();
  send(AppCommand::TapSuspended);
  auto* card = only<card::QuorlCardView>(PanelKind::Card);
  ASSERT_NE(card, nullptr);
  const float height = card::estimate_height(card->spec());
  EXPECT_TRUE(same(frame_of(PanelKind::Card), {kCapsule.x + (kCapsule.width - 300) / 2,
                                               kCapsule.y + kCapsule.height + 6, 300, height}));
  advance(1s);
  ASSERT_TRUE(wait_for_frames(9));
  peer->act(0, {peers::Action::text(peers::msg::error("asr_failed", "model busy"))});
  ASSERT_TRUE(wait_until([&] { return !view->has_session(); }));
  ASSERT_EQ(open(PanelKind::Card).size(), 1u);
  const auto toast = frame_of(PanelKind::Toast);
  ASSERT_TRUE(toast.has_value());
  EXPECT_EQ(toast->y, kCapsule.y + kCapsule.height + 6 + height + 6) << "6 points above the card";
}

TEST_F(ControllerPanelsTest, TheErrorFacesDetailsOpenTheCardOverTheCapsuleAndItsButtonsAct) {
  create_wired_view();
  send(AppCommand::TapSuspended);
  const hud::PhaseKey key = *hud::key_of(state().capsule_phase);
  EXPECT_TRUE(open(PanelKind::Card).empty()) << "first the error face";
  view->on_capsule_event(hud::CapsuleEvent::error_details(key));
  run();
  auto* card = only<card::QuorlCardView>(PanelKind::Card);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->spec(), feedback::card_spec(feedback::FeedbackKind::Tap, std::nullopt));
  // Its bottom edge on the capsule's, centred on it.
  EXPECT_TRUE(same(frame_of(PanelKind::Card), {kCapsule.x + (kCapsule.width - 300) / 2, kCapsule.y,
                                               300, card::estimate_height(card->spec())}));
  click_in(card, "card-action-0");  // "Open Settings": the card goes, the settings window opens
  EXPECT_TRUE(open(PanelKind::Card).empty());
  EXPECT_FALSE(state().card_window.has_value());
  EXPECT_EQ(windows->opened, std::vector<std::string>{"settings"});
}

TEST_F(ControllerPanelsTest, EscapeAndCommandCOnTheShownCopiedCard) {
  struct Case {
    const char* name;
    std::function<void()> press;
    bool copies;
  };
  const Case cases[] = {
      {"Escape typed into the card",
       [] {
         QWidget* focused = QApplication::focusWidget();
         ASSERT_NE(focused, nullptr);
         QTest::keyClick(focused, Qt::Key_Escape);
       },
       false},
      {"Command-C typed into the card",
       [] {
         QWidget* focused = QApplication::focusWidget();
         ASSERT_NE(focused, nullptr);
         QTest::keyClick(focused, Qt::Key_C, Qt::ControlModifier);
       },
       true},
      {"the Escape hot key", [] { ASSERT_TRUE(os::sim::hotkeys().press(hotkey::kCancelHotKey)); },
       false},
      {"the Command-C hot key", [] { ASSERT_TRUE(os::sim::hotkeys().press(hotkey::kCopyHotKey)); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view.reset();
    capsule.reset();
    hotkeys.reset();
    os::sim::hotkeys().disconnect_stream();
    pastes->copies.clear();
    dictate_onto_the_copied_card("Keep me.");
    auto* card = only<card::QuorlCardView>(PanelKind::Card);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->spec(), feedback::copied_card("Keep me."));
    EXPECT_TRUE(same(frame_of(PanelKind::Card), {570, 48, 300, 121}));
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), card) << "the shown card has the keys";
    ASSERT_EQ(pastes->copies, std::vector<std::string>{"Keep me."});
    c.press();
    ASSERT_TRUE(wait_until([&] { return open(PanelKind::Card).empty(); }));
    EXPECT_FALSE(state().card_window.has_value());
    EXPECT_FALSE(state().copy_text.has_value());
    EXPECT_EQ(pastes->copies.size(), c.copies ? 2u : 1u);
    EXPECT_EQ(pastes->copies.back(), "Keep me.");
  }
}

TEST_F(ControllerPanelsTest, TheCopyButtonCopiesTheCardsTextAndClosesIt) {
  dictate_onto_the_copied_card("Line one\nline two");
  pastes->copies.clear();
  click_in(only<card::QuorlCardView>(PanelKind::Card), "card-action-1");
  EXPECT_EQ(pastes->copies, std::vector<std::string>{"Line one\nline two"});
  EXPECT_TRUE(open(PanelKind::Card).empty());
}

// A toast stands 6 points below the capsule, 31 points high, and goes when its 2.6 s are over: the
// "take saved" one of a failed take (centred on the capsule), and the one announcing the terms a
// take learned (the first of them, and how many more; at most 200 points wide).
TEST_F(ControllerPanelsTest, AToastStandsBelowTheCapsuleForItsLifetime) {
  struct Case {
    const char* name;
    PanelKind kind;
    // The learned terms of a take that ends on the copied card; none: a failed take instead.
    std::optional<std::vector<std::string>> terms;
    std::string text;
    std::optional<std::uint32_t> more;
  };
  const Case cases[] = {
      // First: the failure is said on the peer's first connection.
      {"take saved", PanelKind::Toast, std::nullopt, "Take saved — you can retry", std::nullopt},
      {"two terms learned", PanelKind::TermsToast, std::vector<std::string>{"Quorl", "Talvo"},
       "Learned Quorl, Talvo", std::nullopt},
      {"four terms learned", PanelKind::TermsToast,
       std::vector<std::string>{"Quarterly report", "Talvo Quorl", "Brightwater", "Lindqvist"},
       "Learned Quarterly report", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view.reset();
    capsule.reset();
    hotkeys.reset();
    os::sim::hotkeys().disconnect_stream();
    if (c.terms) {
      focus->snapshot.focus_class = hud::FocusClass::NotEditable;
      peer->set_default_script(peers::final_on_stop("Noted.", "en", *c.terms));
      create_view_on_panels();
      ASSERT_NO_FATAL_FAILURE(speak_and_stop());
      ASSERT_TRUE(wait_until([&] { return !view->has_session(); }));
      ASSERT_TRUE(wait_until([&] { return open(c.kind).size() == 1; }));
    } else {
      create_wired_view();
      fail_a_saved_take();
    }
    if (c.terms) {
      auto* toast = only<TermsToastView>(c.kind);
      ASSERT_NE(toast, nullptr);
      EXPECT_EQ(toast->text(), c.text);
      EXPECT_EQ(toast->more(), c.more);
      EXPECT_TRUE(toast->isVisible());
    } else {
      auto* toast = only<ToastView>(c.kind);
      ASSERT_NE(toast, nullptr);
      EXPECT_EQ(toast->text(), c.text);
      EXPECT_TRUE(toast->isVisible());
    }
    const auto f = frame_of(c.kind);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->y, kCapsule.y + kCapsule.height + 6);
    EXPECT_EQ(f->height, 31);
    if (c.terms) {
      EXPECT_LE(f->width, 200);
    } else {
      EXPECT_EQ(f->x + f->width / 2, kCapsule.x + kCapsule.width / 2);
    }
    advance(2599ms);
    EXPECT_EQ(open(c.kind).size(), 1u);
    advance(1ms);
    EXPECT_TRUE(open(c.kind).empty());
  }
}

TEST_F(ControllerPanelsTest, ThePromptsDeferPutsItOffForADayAndRestartAsksTheUpdater) {
  create_wired_view();
  updater->update = {updater::PhaseTag::Ready, "", "2.0", std::nullopt};
  updater->observer();
  run();
  auto* prompt = only<UpdatePromptView>(PanelKind::UpdatePrompt);
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->text(), "Update ready");
  EXPECT_TRUE(prompt->isVisible());
  // At the capsule's place: bottom centre, 48 points up.
  const auto f = frame_of(PanelKind::UpdatePrompt);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->y, 48);
  EXPECT_EQ(f->x, std::round((1440 - f->width) / 2));

  click_in(prompt, "defer-update");
  EXPECT_EQ(updater->calls, std::vector<std::string>{"defer"});
  // The updater's change reaches the controller, which removes the prompt while deferred.
  updater->update.deferred_until = exec.wall_now() + 86'400s;
  updater->observer();
  run();
  EXPECT_TRUE(open(PanelKind::UpdatePrompt).empty());
  advance(86'399s);
  EXPECT_TRUE(open(PanelKind::UpdatePrompt).empty());
  advance(1s);
  prompt = only<UpdatePromptView>(PanelKind::UpdatePrompt);
  ASSERT_NE(prompt, nullptr) << "back after a day";

  click_in(prompt, "restart-update");
  EXPECT_EQ(updater->calls, (std::vector<std::string>{"defer", "restart"}));
  updater->update = {updater::PhaseTag::FailedWithPrepared, "disk full", "2.0", std::nullopt};
  updater->observer();
  run();
  prompt = only<UpdatePromptView>(PanelKind::UpdatePrompt);
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->text(), "Update not completed: disk full");
}

}  // namespace
}  // namespace tq::panels
