// The practice round trip through the real controller: a dictation started while the onboarding
// shows its practice step runs against the recognition peer, and its text lands in the practice
// field instead of being pasted. The suite is built with the controller's own fixture, as the hud
// suite is, so both drive the same controller set-up.

#include "hud/hud_fixture.h"

#include <QApplication>

#include <algorithm>
#include <cstdlib>

#include "settings/onboarding.h"
#include "settings/settings_fixture.h"

namespace tq::settings {
namespace {

using namespace std::chrono_literals;

using test_support::settings_app;

// The application's windows as the program gives them to the controller, with the real
// onboarding view in its window: a window opened is the key window until another application's
// window is.
class OnboardingWindows final : public hud::WindowSystem {
 public:
  base::Result<hud::OpenedWindow, std::string> open(const hud::WindowOptions& options) override {
    hud::OpenedWindow out;
    out.handle = hud::WindowHandle{++next_};
    if (options.kind == hud::WindowKind::Onboarding) {
      onboarding = make_onboarding();
      onboarding_handle = out.handle;
      out.onboarding = onboarding->port();
    }
    open_.push_back(out.handle.id);
    key_ = out.handle.id;
    return out;
  }
  bool is_open(hud::WindowHandle handle) const override {
    return std::find(open_.begin(), open_.end(), handle.id) != open_.end();
  }
  bool activate(hud::WindowHandle handle) override {
    if (!is_open(handle)) return false;
    key_ = handle.id;
    return true;
  }
  bool is_key(hud::WindowHandle handle) const override {
    return key_ == handle.id && is_open(handle);
  }
  void deactivate() { key_.reset(); }

  std::function<std::unique_ptr<OnboardingView>()> make_onboarding;
  std::unique_ptr<OnboardingView> onboarding;
  hud::WindowHandle onboarding_handle;

 private:
  std::vector<std::uint64_t> open_;
  std::optional<std::uint64_t> key_;
  std::uint64_t next_ = 0;
};

class OnboardingPracticeTest : public test::HudTest {
 protected:
  OnboardingPracticeTest() {
    settings_app();
    focus->snapshot.focus_class = hud::FocusClass::Editable;
    focus->snapshot.pid = 4242;
    focus->snapshot.role = "AXTextArea";
    focus->snapshot.selected_range = std::pair<std::int64_t, std::int64_t>{0, 0};
  }

  // The fixture's controller, with the onboarding's windows in place of the recorder.
  void create_controller() {
    auto [tx, rx] = make_command_channel();
    commands = tx;
    audio::Recorder::Options recorder_options;
    recorder_options.input = mic;
    recorder_options.clock = &exec;
    sessions = std::make_shared<test::CapturingSessions>(
        std::make_shared<hud::LiveSessionService>(session_options(), recorder_options));
    hud::HudServices services{exec,     background, windows_, system,         pastes.given(),
                              sessions, focus,      context,  account.given()};
    view = hud::HudView::create(config, *history, dictionary.given(), auth, nullptr, tap, updater,
                                tx, std::move(rx), surface, surface, services);
    run();
    background.run_all();
    run();
  }

  void dictate(const std::string& text) {
    peer->set_default_script(peers::final_on_stop(text, "en"));
    start_recording();
    advance(1s);
    ASSERT_TRUE(wait_for_frames(9));
    send(AppCommand::ToggleDictation);
    advance(270ms);
    ASSERT_TRUE(wait_until([&] { return view->slot().is_empty() && !view->has_session(); }));
    advance(1s);
  }

  std::shared_ptr<OnboardingWindows> windows_ = std::make_shared<OnboardingWindows>();
};

TEST_F(OnboardingPracticeTest, APracticeDictationLandsInThePracticeFieldAndNowhereElse) {
  with_hotkeys = false;
  create_controller();
  windows_->make_onboarding = [this] {
    auto v = std::make_unique<OnboardingView>(exec, config, auth, nullptr, commands);
    v->setAttribute(Qt::WA_DontShowOnScreen);
    return v;
  };
  send(AppCommand::OpenOnboarding);
  ASSERT_NE(windows_->onboarding, nullptr);
  OnboardingView& onboarding = *windows_->onboarding;
  onboarding.go_to_step(6);
  run();

  dictate("Practice makes perfect.");
  EXPECT_EQ(onboarding.practice_text(), "Practice makes perfect.");
  EXPECT_TRUE(pastes->pastes.empty()) << "a practice text is not pasted";
  EXPECT_EQ(logged("result: diverted to onboarding practice step").size(), 1u);

  dictate("Once more, with feeling.");
  EXPECT_EQ(onboarding.practice_text(), "Once more, with feeling.");

  // On another step, or with another application in front, the dictation takes its road.
  pastes->outcome = hud::PasteOutcome::Ok;
  onboarding.go_to_step(5);
  run();
  dictate("Back to work.");
  onboarding.go_to_step(6);
  run();
  windows_->deactivate();
  dictate("Somewhere else.");
  EXPECT_EQ(onboarding.practice_text(), "Once more, with feeling.");
  ASSERT_EQ(pastes->pastes.size(), 2u);
  EXPECT_EQ(pastes->pastes[0].text, "Back to work.");
  EXPECT_EQ(pastes->pastes[1].text, "Somewhere else.");

  // The view's port goes with its window.
  std::weak_ptr<hud::OnboardingPort> port = onboarding.port();
  windows_->onboarding.reset();
  EXPECT_TRUE(port.expired());
}

}  // namespace
}  // namespace tq::settings
