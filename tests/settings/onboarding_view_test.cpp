/*
 * Runs the whole onboarding view against a simulated desktop, browser, keyboard and account peer,
 * clicking its boxes by element id and reading back texts, saved settings and the prompts the
 * desktop counted. Most tests open the view, go to a step, settle, and check what that step shows
 * and asks for. Time moves only when a test advances the executor, which is how sign-in time-outs
 * and the permission poll are reached; the key tap runs beside it and is waited for with
 * eventually(). Tests that change the installed desktop put the simulated one back.
 */
#include "settings/onboarding.h"

#include <QApplication>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account/account_fixtures.h"
#include "account/keychain.h"
#include "base/main_thread.h"
#include "i18n/i18n.h"
#include "kit/button.h"
#include "kit/select.h"
#include "kit/text.h"
#include "kit/text_input.h"
#include "os/desktop.h"
#include "os/sim/browser.h"
#include "os/sim/bundle.h"
#include "os/sim/desktop.h"
#include "os/sim/keyboard.h"
#include "os/sim/keychain.h"
#include "os/sim/privacy.h"
#include "os/sim/processes.h"
#include "os/sim/status_bar.h"
#include "os/sim/world.h"
#include "peers/api_peer.h"
#include "settings/settings_fixture.h"
#include "support/eventually.h"
#include "support/linux_words.h"
#include "support/log_capture.h"
#include "support/mac_keys.h"
#include "support/manual_executor.h"
#include "support/temp_home.h"
#include "system/bound_trigger.h"
#include "system/menu_bar.h"

namespace tq::settings {
namespace {

using namespace test::mac_key;

using namespace std::chrono_literals;
using peers::ApiAnswer;
using peers::ApiPeer;

config::KeySet onboarding_keys(std::vector<std::uint16_t> codes) {
  return config::KeySet::from_codes(std::move(codes));
}

using test_support::descendants;

// Every text shown under `root`, in the order the widgets were made.
std::vector<std::string> shown_texts(QWidget* root) {
  std::vector<std::string> out;
  for (auto* t : descendants<kit::Text>(root)) {
    // Asked relative to the root, because the window itself is never put on screen.
    if (t->isVisibleTo(root)) out.push_back(t->text());
  }
  return out;
}

// Compares whole texts, not parts of them, so "Granted" is not found in "Not granted".
bool shows(QWidget* root, const std::string& text) {
  const auto all = shown_texts(root);
  return std::find(all.begin(), all.end(), text) != all.end();
}

// The button or box with the element id, while it is shown.
template <class W = kit::Box>
W* shown(QWidget* root, const char* id) {
  // Hidden widgets with the same id are passed over. The language test gives a null id to get
  // whichever select the current step shows.
  for (auto* w : descendants<W>(root, id)) {
    if (w->isVisibleTo(root)) return w;
  }
  return nullptr;
}

using test::eventually;

class OnboardingTest : public test_support::SignInTest {
 protected:
  void SetUp() override {
    SignInTest::SetUp();
    // Comes after the base set-up; a test that stands up a fresh world has to repeat it.
    os::sim::processes().set_host_tools(false);
  }

  void TearDown() override {
    // The view holds the fixture's config, auth and tap, so it is destroyed before the base class
    // takes them down.
    view_.reset();
    SignInTest::TearDown();
  }

  // The hooks only count, so a restart or a closing leaves the view in place for further checks.
  OnboardingHooks hooks() {
    OnboardingHooks h;
    h.rebuild_menus = [this] { ++menu_rebuilds_; };
    h.refresh_all_windows = [this] { ++refreshes_; };
    h.restart_app = [this] { ++restarts_; };
    h.close_window = [this] { ++closes_; };
    h.loopback.clock = responder_clock_;
    h.loopback.forwarder = forwarder_;
    return h;
  }

  // The window the controller opens, shown off screen at its size.
  OnboardingView& open() {
    // The new view is built before the old one is destroyed. References from an earlier open() are
    // dead after this line.
    view_ = std::make_unique<OnboardingView>(exec_, config_, auth_, tap_, commands_, hooks());
    view_->setAttribute(Qt::WA_DontShowOnScreen);
    view_->resize(520, 472);
    view_->show();
    settle();
    return *view_;
  }

  // The exchanges run out; then the layout.
  void settle() {
    run_exchanges();
    // A test may settle after destroying the view, to let a sign-in that outlived it finish.
    if (view_) view_->layout_now();
  }

  void click(const char* id) {
    ASSERT_NE(view_, nullptr);
    // Looks for any box with the id, not just a button, since some clickable parts are plain
    // boxes.
    auto* b = shown(view_.get(), id);
    ASSERT_NE(b, nullptr) << id << " is not shown";
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(b->width() / 2, b->height() / 2));
    settle();
  }

  // Empty when the button is not shown, so a comparison with a label fails instead of crashing.
  std::string primary_label() {
    auto* b = shown<kit::Button>(view_.get(), "ob-next");
    return b ? b->label_text() : "";
  }

  bool shows(const std::string& text) { return settings::shows(view_.get(), text); }
  bool shows_id(const char* id) { return shown(view_.get(), id) != nullptr; }

  // The sign-in page sends the browser back to the loopback listener with a code.
  void browser_returns(const std::string& code) {
    std::optional<std::string> answer;
    // Answers the page opened last, so after several presses this is the newest attempt. The
    // listener must also have sent the browser a reply.
    ASSERT_NO_FATAL_FAILURE(
        return_to_loopback(os::sim::browser().last_opened().value_or(""), code, &answer));
    ASSERT_TRUE(answer.has_value());
    settle();
  }

  // Signs in without the browser and without saving: the e-mail is set in the config in memory
  // only.
  void sign_in_directly(const std::string& email) {
    auth_.borrow_mut()->sign_in("token", 3600, email);
    config_.borrow_mut()->account_email = email;
  }

  std::unique_ptr<OnboardingView> view_;
  int menu_rebuilds_ = 0;
  int refreshes_ = 0;
  int restarts_ = 0;
  int closes_ = 0;
};

// The start is the saved step, or an earlier one whose requirement is missing. Saved 5 with both
// permissions missing gives 2, the earlier of the two; saved 2 with only Input Monitoring missing
// stays 2, since step 3 still lies ahead. Saved 12 is cut to 6. A preview ignores the saved step
// and starts at 0, or at the first missing requirement.
TEST(OnboardingStartStep, ResumesTheSavedStepUnlessARequirementWentMissing) {
  struct Case {
    const char* name;
    bool preview;
    std::optional<std::uint32_t> saved;
    bool signed_in, ax, im;
    std::uint32_t start;
  };
  const Case cases[] = {
      {"first run", false, std::nullopt, false, false, false, 0},
      {"saved 5, signed out", false, 5, false, true, true, 1},
      {"saved 5, Input Monitoring missing", false, 5, true, true, false, 3},
      {"saved 5, Accessibility missing", false, 5, true, false, false, 2},
      {"saved 2 before the missing step", false, 2, true, true, false, 2},
      {"saved 12, everything granted", false, 12, true, true, true, 6},
      {"preview, everything granted", true, 4, true, true, true, 0},
      {"preview, Accessibility missing", true, 6, true, false, true, 2},
      {"preview, signed out", true, std::nullopt, false, true, true, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(onboarding_start_step(c.preview, c.saved, c.signed_in, c.ax, c.im), c.start)
        << c.name;
  }
}

TEST(OnboardingStartStep, LanguageOptionsAndStepLabels) {
  // The labels come from the current locale, so it is fixed before they are compared with English
  // text.
  i18n::init("en");
  // The code has to match exactly: an empty one, an unlisted one and "EN" in capitals all fall
  // back to index 0.
  const std::pair<const char*, std::size_t> languages[] = {
      {"en", 2}, {"ja", 3}, {"zh-Hant", 1}, {"zh-Hans", 0}, {"", 0}, {"fr", 0}, {"EN", 0}};
  for (const auto& [code, index] : languages) EXPECT_EQ(language_index(code), index) << code;
  EXPECT_EQ(onboarding_step_label(0), "Welcome");
  EXPECT_EQ(onboarding_step_label(4), "Shortcut");
  EXPECT_EQ(onboarding_step_label(6), "Try it");
  // A step past the last takes the last step's label.
  EXPECT_EQ(onboarding_step_label(42), "Try it");
  const hud::WindowOptions o = onboarding_window_options();
  EXPECT_EQ(o.kind, hud::WindowKind::Onboarding);
  EXPECT_EQ(std::make_pair(o.width, o.height), std::make_pair(520.0f, 472.0f));
  EXPECT_EQ(std::make_pair(o.min_width, o.min_height), std::make_pair(520.0f, 472.0f));
  EXPECT_EQ(o.title, std::optional<std::string>("Talvo Quorl"));
}

// One pass through all seven steps with nothing granted at the start. Each block relies on the
// step the one before it left, so the order of the blocks matters.
TEST_F(OnboardingTest, FirstRunWalksThroughSignInPermissionsAndPracticeToFinish) {
  os::sim::world().set_accessibility_trusted(false);
  os::sim::world().set_input_monitoring_granted(false);
  // Status 0 is the one in which the practice step asks for the microphone.
  os::sim::privacy().set_microphone_status(0);
  OnboardingView& view = open();

  // Welcome: nothing asked, no Back.
  EXPECT_EQ(view.step(), 0u);
  EXPECT_FALSE(view.preview());
  EXPECT_TRUE(shows("1 / 7"));
  EXPECT_TRUE(shows("Welcome to Talvo Quorl"));
  EXPECT_FALSE(shows_id("ob-back"));
  EXPECT_EQ(primary_label(), "Next");
  EXPECT_EQ(os::sim::world().accessibility_prompt_requests(), 0);

  click("ob-next");
  EXPECT_EQ(view.step(), 1u);
  EXPECT_EQ(config::Config::load().onboarding_step, 1u);
  EXPECT_TRUE(shows("Sign in to talvoquorl.com"));
  EXPECT_FALSE(shows("Finish signing in in your browser…"));
  EXPECT_EQ(primary_label(), "Sign in & continue");
  EXPECT_TRUE(shows_id("ob-back"));

  // Next starts the browser sign-in and stays on the step.
  click("ob-next");
  EXPECT_EQ(view.step(), 1u);
  EXPECT_TRUE(view.signing_in());
  ASSERT_EQ(os::sim::browser().opened().size(), 1u);
  EXPECT_TRUE(os::sim::browser().opened()[0].starts_with(peer_.origin() + "/app/login?challenge="));
  EXPECT_TRUE(shows("Finish signing in in your browser…"));
  EXPECT_EQ(primary_label(), "Reopen browser");

  browser_returns("first-code");
  ASSERT_EQ(peer_.requests_to("/api/v1/app/token").size(), 1u);
  // The code from the loopback address reaches the service unchanged.
  EXPECT_EQ(peer_.requests_to("/api/v1/app/token")[0].form()["code"], "first-code");
  EXPECT_EQ(auth_.borrow()->email(), ApiPeer::kEmail);
  EXPECT_EQ(config::Config::load().account_email, ApiPeer::kEmail);
  EXPECT_EQ(auth::load_refresh(), ApiPeer::kCodeRefreshToken);
  EXPECT_FALSE(view.signing_in());
  // One refresh for the sign-in, so other windows can show the account.
  EXPECT_EQ(refreshes_, 1);

  // The sign-in moved on to Accessibility, which asked for trust.
  EXPECT_EQ(view.step(), 2u);
  // The step reached through the sign-in is saved just like one reached with Next.
  EXPECT_EQ(config::Config::load().onboarding_step, 2u);
  EXPECT_EQ(os::sim::world().accessibility_prompts(), 1);
  EXPECT_TRUE(shows("Not granted"));
  EXPECT_TRUE(shows_id("ob-open-ax"));
  click("ob-open-ax");
  // The button opened one thing through the simulated processes.
  EXPECT_EQ(os::sim::processes().opened().size(), 1u);
  os::sim::world().set_accessibility_trusted(true);
  // The view learns of a grant by polling, so time has to pass; 600 ms is enough for a poll to
  // run.
  exec_.advance(600ms);
  settle();
  EXPECT_TRUE(shows("Granted"));
  EXPECT_FALSE(shows_id("ob-open-ax"));
  // With the tap running there is no reason to restart, so no restart is offered.
  EXPECT_FALSE(shows_id("ob-restart-app"));

  click("ob-next");
  EXPECT_EQ(view.step(), 3u);
  EXPECT_EQ(os::sim::privacy().listen_event_prompts(), 1);
  EXPECT_TRUE(shows_id("ob-open-im"));
  EXPECT_TRUE(shows_id("ob-im-restart-app"));
  click("ob-im-restart-app");
  // The click reached the hook, which counts the restart instead of ending the program.
  EXPECT_EQ(restarts_, 1);
  os::sim::world().set_input_monitoring_granted(true);
  exec_.advance(600ms);
  settle();
  EXPECT_TRUE(shows("Granted"));
  EXPECT_FALSE(shows_id("ob-open-im"));
  EXPECT_FALSE(shows_id("ob-im-restart-app"));

  click("ob-next");
  EXPECT_EQ(view.step(), 4u);
  EXPECT_TRUE(shows("Global shortcut"));

  // The clean-up style, chosen in its select.
  click("ob-next");
  // Only the select of the current step is wanted, so the search skips those that are hidden.
  EXPECT_EQ(view.step(), 5u);
  const auto selects = descendants<kit::Select>(&view);
  auto shown_select = std::find_if(selects.begin(), selects.end(),
                                   [&](kit::Select* s) { return s->isVisibleTo(&view); });
  ASSERT_NE(shown_select, selects.end());
  EXPECT_EQ((*shown_select)->items(),
            (std::vector<std::string>{"Instant (fast)", "AI polish (accurate)"}));
  (*shown_select)->confirm(0);
  settle();
  // The first option stores the value "asr", not its label, and does so at once.
  EXPECT_EQ(config::Config::load().cleanup_style, "asr");

  // The practice step asks for the microphone and shows what the controller hands it.
  click("ob-next");
  EXPECT_EQ(view.step(), 6u);
  EXPECT_EQ(os::sim::privacy().microphone_requests(), 1);
  EXPECT_TRUE(shows("7 / 7"));
  EXPECT_TRUE(shows("Your dictation will show up here"));
  EXPECT_EQ(primary_label(), "Done");
  // The view gives out its port as a weak reference, so it has to be locked before use.
  auto port = view.port().lock();
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(port->on_practice_step());
  port->set_practice_text("Hello there.");
  settle();
  EXPECT_TRUE(shows("Hello there."));
  EXPECT_FALSE(shows("Your dictation will show up here"));
  // A second text replaces the first instead of being added to it.
  port->set_practice_text("A second try.");
  settle();
  EXPECT_TRUE(shows("A second try."));
  EXPECT_FALSE(shows("Hello there."));

  // The demo button of the cue card starts a real dictation.
  click("capsule-cue-demo");
  // The press goes through the command channel, the same way a shortcut would.
  EXPECT_EQ(sent(), std::vector<AppCommand>{AppCommand::ToggleDictation});

  click("ob-next");
  const config::Config saved = config::Config::load();
  EXPECT_TRUE(saved.onboarded);
  // The saved step is cleared, so a later opening is a preview and does not resume here.
  EXPECT_FALSE(saved.onboarding_step.has_value());
  EXPECT_EQ(closes_, 1);

  std::weak_ptr<hud::OnboardingPort> weak = view.port();
  // The reference locked above would keep the port alive, so it is dropped before the check.
  port.reset();
  view_.reset();
  EXPECT_TRUE(weak.expired()) << "the port goes with the view";
  // This was a first run, and only closing a preview can stop the reminder.
  EXPECT_FALSE(config::Config::load().onboarding_reminder_dismissed);
}

// The attempts follow each other in one view, so each press also shows that the error before it is
// gone.
TEST_F(OnboardingTest, FailedSignInsShowTheirTextAndNextStartsANewAttempt) {
  OnboardingView& view = open();
  view.go_to_step(1);
  settle();

  // Time-out: the pending sign-in is dropped, the text shown in red.
  click("ob-next");
  // The pending sign-in lives in the auth state, not in the view, so the time-out has to clear it
  // there too.
  EXPECT_TRUE(auth_.borrow()->login_pending());
  exec_.advance(login::kSignInWait);
  settle();
  EXPECT_FALSE(view.signing_in());
  EXPECT_EQ(view.sign_in_error(), "Sign-in timed out. Please try again.");
  EXPECT_TRUE(shows("Sign-in timed out. Please try again."));
  EXPECT_FALSE(shows("Finish signing in in your browser…"));
  EXPECT_FALSE(auth_.borrow()->login_pending());
  EXPECT_EQ(primary_label(), "Sign in & continue");

  // Reopen browser abandons the earlier wait without showing its interruption.
  click("ob-next");
  EXPECT_FALSE(view.sign_in_error().has_value());
  EXPECT_FALSE(shows("Sign-in timed out. Please try again."));
  click("ob-next");
  // Three pages: the attempt that timed out, its retry, and the reopened one.
  EXPECT_EQ(os::sim::browser().opened().size(), 3u);
  EXPECT_TRUE(view.signing_in());
  EXPECT_FALSE(view.sign_in_error().has_value());

  // The service refuses the code: it may be anyone's, so the step waits on for the browser's.
  peer_.push_answer("/api/v1/app/token",
                    ApiAnswer::json(422, peers::validation_body({"The code has expired"})));
  // A refusal, here 422, is not shown and does not end the wait, so the same attempt can still
  // take the next code.
  browser_returns("stale");
  EXPECT_TRUE(view.signing_in());
  EXPECT_FALSE(view.sign_in_error().has_value());
  EXPECT_FALSE(shows("The code has expired"));

  // The service fails.
  peer_.push_answer("/api/v1/app/token", ApiAnswer::json(500, peers::error_body("database down")));
  browser_returns("any");
  // A 500 is the service's own failure, so this one ends the attempt and shows its text.
  EXPECT_FALSE(view.signing_in());
  EXPECT_EQ(view.sign_in_error(), "Network error: database down");
  EXPECT_TRUE(shows("Network error: database down"));
  EXPECT_EQ(view.step(), 1u) << "the step is not left until the sign-in succeeds";
  EXPECT_FALSE(auth_.borrow()->signed_in());
}

// A desktop that knows no browser: xdg-open starts, then gives up. The sign-in step says so and
// shows the page's address to open by hand; the attempt goes on waiting for that page's answer.
TEST_F(OnboardingTest, ABrowserThatGivesUpLeavesThePagesAddressOnTheSignInStep) {
  // Has to be in place before the press that opens the browser.
  os::sim::browser().fail_opens_after_start("xdg-open found no way to open it (exit status 3)");
  OnboardingView& view = open();
  view.go_to_step(1);
  settle();
  click("ob-next");
  settle();
  ASSERT_TRUE(view.signing_in());
  ASSERT_TRUE(os::sim::browser().last_opened().has_value());
  const std::string page = *os::sim::browser().last_opened();
  EXPECT_EQ(view.unopened_page(), page);
  EXPECT_TRUE(shows("Finish signing in in your browser…"));
  EXPECT_TRUE(shows("Your browser did not open. To sign in, open this address in a browser:"));
  auto fields = descendants<kit::TextInput>(&view, "sign-in-page-address");
  ASSERT_EQ(fields.size(), 1u);
  // The field holds the very address the browser was asked to open, with the challenge of the
  // waiting attempt.
  EXPECT_EQ(fields[0]->text(), page);
  EXPECT_TRUE(fields[0]->isVisibleTo(&view));

  // Opened by hand, the page answers the listener of this attempt.
  browser_returns("typed-by-hand");
  // The typed address completes the attempt like a browser that opened by itself.
  EXPECT_TRUE(auth_.borrow()->signed_in());
}

// Success moves one step on from wherever the user is. Having gone back to 0, the user lands on 1,
// which shows the account, and not on 2.
TEST_F(OnboardingTest, ASignInThatSucceedsAfterTheUserWentBackAdvancesFromThere) {
  OnboardingView& view = open();
  view.go_to_step(1);
  settle();
  click("ob-next");
  click("ob-back");
  EXPECT_EQ(view.step(), 0u);
  browser_returns("late-code");
  // Going back did not cancel the attempt; its listener still took the code.
  EXPECT_TRUE(auth_.borrow()->signed_in());
  EXPECT_EQ(view.step(), 1u);
  EXPECT_TRUE(shows("Signed in"));
  EXPECT_TRUE(shows("user@example.com · Click \"Next\" to continue."));
  click("ob-next");
  EXPECT_EQ(view.step(), 2u) << "signed in, Next simply advances";
}

// Closing this window does not drop the attempt, unlike the login window: the code is exchanged,
// the account saved and the windows refreshed.
TEST_F(OnboardingTest, ASignInFinishedAfterTheWindowClosedStillSignsIn) {
  OnboardingView& view = open();
  view.go_to_step(1);
  settle();
  click("ob-next");
  // Copied before the view goes, to play the browser's answer afterwards.
  const std::string url = os::sim::browser().last_opened().value_or("");
  view_.reset();
  ASSERT_NO_FATAL_FAILURE(return_to_loopback(url, "after-close"));
  settle();
  EXPECT_TRUE(auth_.borrow()->signed_in());
  EXPECT_EQ(config::Config::load().account_email, ApiPeer::kEmail);
  EXPECT_EQ(refreshes_, 1) << "every window shows the account";
  // The step stays at the 1 saved by go_to_step(1), with no view left to advance.
  EXPECT_EQ(config::Config::load().onboarding_step, 1u) << "the closed view moved no step";
}

TEST_F(OnboardingTest, AClosedWindowsWaitStillEndsWithTheTimeOut) {
  OnboardingView& view = open();
  view.go_to_step(1);
  settle();
  click("ob-next");
  view_.reset();
  // The pending sign-in outlives the view, so something other than the view has to end it.
  ASSERT_TRUE(auth_.borrow()->login_pending());
  exec_.advance(login::kSignInWait);
  settle();
  // Without the time-out the auth state would go on waiting for a code for good.
  EXPECT_FALSE(auth_.borrow()->login_pending());
  EXPECT_FALSE(auth_.borrow()->signed_in());
}

TEST_F(OnboardingTest, SkipEndsTheOnboardingFromAnyStep) {
  for (std::uint32_t step : {0u, 4u}) {
    SCOPED_TRACE(step);
    closes_ = 0;
    // The pass before ended with onboarded set, and with that the view would open as a preview.
    config_.borrow_mut()->onboarded = false;
    sign_in_directly("a@b.c");
    OnboardingView& view = open();
    view.go_to_step(step);
    settle();
    click("ob-skip");
    const config::Config saved = config::Config::load();
    // Skipping leaves the same saved state as finishing: onboarded, with no step to resume.
    EXPECT_TRUE(saved.onboarded);
    EXPECT_FALSE(saved.onboarding_step.has_value());
    EXPECT_EQ(closes_, 1);
  }
}

TEST_F(OnboardingTest, WithoutACloseHookFinishClosesTheTopLevelWindow) {
  OnboardingHooks h = hooks();
  h.close_window = nullptr;
  // Qt deletes the widget when it closes, so no smart pointer may own it. The null tap shows that
  // the view also works without one.
  auto* window = new OnboardingView(exec_, config_, auth_, nullptr, commands_, h);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setAttribute(Qt::WA_DontShowOnScreen);
  window->show();
  QPointer<OnboardingView> alive(window);
  exec_.run_until_idle();
  window->finish();
  // The delete is deferred and no event loop runs, so it is delivered here; after that the
  // QPointer reads null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alive.isNull());
  EXPECT_TRUE(config::Config::load().onboarded);
}

// Opening on a step asks for that step's permission just as moving to it would, but saves nothing.
// For example, a saved 12 with microphone status 0 opens on 6 and requests the microphone once,
// while the settings still say 12.
TEST_F(OnboardingTest, OpensOnTheStartStepAndAsksForItsPermission) {
  struct Case {
    const char* name;
    bool onboarded;
    std::optional<std::uint32_t> saved;
    bool signed_in, ax, im;
    int mic;
    std::uint32_t start;
    // Prompts expected from the opening alone; each world starts with its counts at zero.
    int ax_prompts, im_prompts, mic_requests;
  };
  const Case cases[] = {
      {"saved 5, signed out", false, 5, false, true, true, 3, 1, 0, 0, 0},
      {"saved 5, Input Monitoring missing", false, 5, true, true, false, 3, 3, 0, 1, 0},
      {"saved 12, microphone undetermined", false, 12, true, true, true, 0, 6, 0, 0, 1},
      {"preview, everything granted", true, 6, true, true, true, 0, 0, 0, 0, 0},
      {"preview, Accessibility missing", true, std::nullopt, true, false, true, 3, 2, 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    os::sim::FreshWorld world;
    // The fresh world replaces the one prepared in SetUp, so this is set again.
    os::sim::processes().set_host_tools(false);
    os::sim::world().set_accessibility_trusted(c.ax);
    os::sim::world().set_input_monitoring_granted(c.im);
    os::sim::privacy().set_microphone_status(c.mic);
    {
      // Saved to disk too, so the last check compares the file with the case and not with what an
      // earlier case left.
      auto cfg = config_.borrow_mut();
      *cfg = config::Config{};
      cfg->onboarded = c.onboarded;
      cfg->onboarding_step = c.saved;
      cfg->save();
    }
    *auth_.borrow_mut() = auth::AuthState::from_config(config::Config{});
    if (c.signed_in) sign_in_directly("a@b.c");
    OnboardingView& view = open();
    EXPECT_EQ(view.step(), c.start);
    EXPECT_EQ(view.preview(), c.onboarded);
    EXPECT_EQ(os::sim::world().accessibility_prompt_requests(), c.ax_prompts);
    EXPECT_EQ(os::sim::privacy().listen_event_prompts(), c.im_prompts);
    EXPECT_EQ(os::sim::privacy().microphone_requests(), c.mic_requests);
    EXPECT_EQ(config::Config::load().onboarding_step, c.saved) << "the start step is not saved";
    // The view goes while this case's world still stands; closing a preview asks the desktop what
    // is missing.
    view_.reset();
  }
}

// Both openings are previews. The first closes with nothing missing and keeps the reminder; the
// second closes without Accessibility and stops it. Neither saves a step.
TEST_F(OnboardingTest,
       PreviewModeNeverSavesTheStepAndClosingWithAMissingRequirementSetsTheReminder) {
  {
    auto c = config_.borrow_mut();
    c->onboarded = true;
    // Written to the file, so the later loads start from an onboarded user.
    c->save();
  }
  sign_in_directly("a@b.c");
  OnboardingView& view = open();
  EXPECT_TRUE(view.preview());
  EXPECT_EQ(view.step(), 0u);
  click("ob-next");
  click("ob-next");
  click("ob-back");
  // Two steps on and one back: the view itself moves as usual, only the saving is left out.
  EXPECT_EQ(view.step(), 1u);
  EXPECT_FALSE(config::Config::load().onboarding_step.has_value());
  view_.reset();
  EXPECT_FALSE(config::Config::load().onboarding_reminder_dismissed)
      << "nothing missing: start-up may open it again";

  os::sim::world().set_accessibility_trusted(false);
  OnboardingView& again = open();
  // Even a preview goes to the missing requirement instead of Welcome.
  EXPECT_EQ(again.step(), 2u);
  EXPECT_EQ(os::sim::world().accessibility_prompts(), 1);
  view_.reset();
  EXPECT_TRUE(config::Config::load().onboarding_reminder_dismissed);
  EXPECT_FALSE(config::Config::load().onboarding_step.has_value());
}

TEST_F(OnboardingTest, ClosingOutsidePreviewWritesNothingAndTheNextOpeningResumes) {
  sign_in_directly("a@b.c");
  OnboardingView& view = open();
  view.go_to_step(5);
  settle();
  // Takes away a requirement just before closing. In a preview this would stop the reminder; in a
  // first run it must not.
  os::sim::world().set_accessibility_trusted(false);
  view_.reset();
  const config::Config saved = config::Config::load();
  EXPECT_FALSE(saved.onboarding_reminder_dismissed);
  // The file still holds step 5: neither the lost permission nor the closing rewrote it.
  EXPECT_EQ(saved.onboarding_step, 5u);
  *config_.borrow_mut() = saved;
  OnboardingView& reopened = open();
  // The saved 5 is overruled for this opening, because Accessibility belongs to the earlier step
  // 2.
  EXPECT_EQ(reopened.step(), 2u) << "an earlier requirement went missing";
}

TEST_F(OnboardingTest, BackReturnsToThePermissionStepAndAsksAgain) {
  sign_in_directly("a@b.c");
  os::sim::world().set_accessibility_trusted(false);
  OnboardingView& view = open();
  // With nothing saved the start is 0 even though Accessibility is missing: a requirement still
  // ahead pulls nobody forward.
  EXPECT_EQ(view.step(), 0u) << "not onboarded and nothing saved: Welcome";
  view.go_to_step(3);
  settle();
  // Counted after the way to step 3, so the difference is the one prompt caused by going back.
  const int prompts = os::sim::world().accessibility_prompts();
  click("ob-back");
  EXPECT_EQ(view.step(), 2u);
  EXPECT_EQ(os::sim::world().accessibility_prompts(), prompts + 1);
  view.go_to_step(0);
  settle();
  view.back();
  // Back on the first step does nothing.
  EXPECT_EQ(view.step(), 0u);
}

// Choosing a language has to reach the saved settings, the current locale, the menus and the
// windows, and the option labels of later steps.
TEST_F(OnboardingTest, ChangingTheLanguageRelabelsEverythingAndTheCleanUpOptions) {
  OnboardingView& view = open();
  auto* language = shown<kit::Select>(&view, nullptr);
  ASSERT_NE(language, nullptr);
  EXPECT_EQ(language->items(),
            (std::vector<std::string>{"简体中文", "繁體中文", "English", "日本語"}));
  // The select opens on the configured language, so confirming it unchanged would keep the
  // setting.
  EXPECT_EQ(language->selected_index(), language_index(config_.borrow()->ui_language));

  language->confirm(0);
  settle();
  EXPECT_EQ(config::Config::load().ui_language, "zh-Hans");
  EXPECT_EQ(i18n::current_locale(), "zh-Hans");
  // One choice rebuilds the menus once and refreshes the windows once.
  EXPECT_EQ(menu_rebuilds_, 1);
  EXPECT_EQ(refreshes_, 1);
  EXPECT_TRUE(shows(onboarding_step_label(0)));
  EXPECT_EQ(onboarding_step_label(0), i18n::text("onboarding.step.welcome"));
  // Guards the check above, which would also pass if both sides were still English.
  EXPECT_NE(onboarding_step_label(0), "Welcome");

  view.go_to_step(5);
  settle();
  // Looked up again, because the current step now shows another select.
  auto* cleanup = shown<kit::Select>(&view, nullptr);
  ASSERT_NE(cleanup, nullptr);
  EXPECT_EQ(cleanup->items(), (std::vector<std::string>{config::cleanup_style_label("asr"),
                                                        config::cleanup_style_label("llm")}));
  // The options are translated when the step is drawn, so none may keep its English label.
  EXPECT_NE(cleanup->items()[0], "Instant (fast)");
  cleanup->confirm(1);
  settle();
  EXPECT_EQ(config::Config::load().cleanup_style, "llm");

  // A label that names no option changes nothing.
  view.choose_language(std::string("Deutsch"));
  // No choice at all is treated like an unknown label. The English clean-up label after it is
  // unknown too, since the options are now Chinese.
  view.choose_language(std::nullopt);
  view.choose_cleanup(std::string("Instant (fast)"));
  EXPECT_EQ(config::Config::load().ui_language, "zh-Hans");
  EXPECT_EQ(config::Config::load().cleanup_style, "llm");
  // Still the one rebuild from the real change; the refused choices caused none.
  EXPECT_EQ(menu_rebuilds_, 1);
}

TEST_F(OnboardingTest, TheShortcutIsRecordedOnTheTapStoredAndApplied) {
  start_tap();
  // The shortcut at the start is a lone modifier, for which a listening tap is enough.
  ASSERT_TRUE(tap_in(os::TapOptions::ListenOnly));
  OnboardingView& view = open();
  view.go_to_step(4);
  settle();
  EXPECT_TRUE(shows(onboarding_keys({kRightCommand}).label())) << "the key box shows the shortcut";
  EXPECT_FALSE(shows_id("ob-goto-grant"));

  click("ob-record");
  EXPECT_TRUE(view.recording());
  EXPECT_TRUE(shows("Press keys…"));
  EXPECT_EQ(shown<kit::Button>(&view, "ob-record")->label_text(), "Cancel");
  // Recording has to swallow the keys, so the tap is swapped for one that can filter.
  ASSERT_TRUE(tap_in(os::TapOptions::Filtering));

  // Left Control and Fn with Space: the keys are swallowed, the chord stored at once.
  auto& kb = os::sim::keyboard();
  // All three keys are down together before the first is released, which makes them one chord.
  kb.press(kLeftControl);
  kb.press(kFn);
  kb.press(kSpace);
  kb.release(kSpace);
  kb.release(kFn);
  kb.release(kLeftControl);
  settle();
  EXPECT_FALSE(view.recording());
  // The set is listed in another order than the keys were pressed, so the order of pressing does
  // not matter to what is stored.
  EXPECT_EQ(config_.borrow()->trigger, onboarding_keys({kSpace, kLeftControl, kFn}));
  EXPECT_EQ(config::Config::load().trigger, onboarding_keys({kSpace, kLeftControl, kFn}));
  EXPECT_EQ(os::sim::processes().defaults_value("com.apple.HIToolbox", "AppleFnUsageType"), "0")
      << "a shortcut with Fn switches the emoji picker off";
  EXPECT_TRUE(shows(onboarding_keys({kSpace, kLeftControl, kFn}).label()));
  // The recorded keys must not also start a dictation.
  EXPECT_TRUE(sent().empty());

  // The running tap now answers the new shortcut.
  ASSERT_TRUE(tap_in(os::TapOptions::Filtering));
  // The tap takes up the new shortcut in its own time, so the whole chord is played again until
  // the command arrives.
  ASSERT_TRUE(eventually([&] {
    kb.press(kLeftControl);
    kb.press(kFn);
    kb.press(kSpace);
    kb.release(kSpace);
    kb.release(kFn);
    kb.release(kLeftControl);
    auto got = sent();
    return !got.empty() && got.back() == AppCommand(AppCommand::ToggleDictation);
  }));
}

// A recording belongs to a token. Leaving the step, skipping or closing may cancel only the
// recording this view began, never one begun by somebody else since.
TEST_F(OnboardingTest, LeavingTheStepCancelsOnlyThisViewsRecording) {
  start_tap();
  OnboardingView& view = open();
  view.go_to_step(4);
  settle();

  click("ob-record");
  // Kept to show at the end that none of the abandoned recordings changed the shortcut.
  const config::KeySet before = config_.borrow()->trigger;
  click("ob-next");
  EXPECT_FALSE(view.recording());
  EXPECT_EQ(view.step(), 5u);
  click("ob-back");

  // Another view's recording replaces this one's; Cancel here leaves it alone.
  click("ob-record");
  auto [other_tx, other_rx] = base::make_channel<config::KeySet>();
  // Begins a recording straight on the tap, as another window would, and so takes the place of
  // this view's.
  const platform::RecordingToken other = tap_->begin_recording(std::move(other_tx));
  settle();
  EXPECT_TRUE(view.recording()) << "the replaced view waits until the user cancels";
  // While recording, the same button reads Cancel. It ends this view's wait and must not touch the
  // newer recording.
  click("ob-record");
  EXPECT_FALSE(view.recording());
  EXPECT_TRUE(tap_->recording_active(other));
  click("ob-next");
  click("ob-back");
  click("ob-skip");
  EXPECT_TRUE(tap_->recording_active(other)) << "Next, Back and Skip leave it alone too";
  view_.reset();
  EXPECT_TRUE(tap_->recording_active(other)) << "and so does closing";
  EXPECT_EQ(config_.borrow()->trigger, before);
  // No view owns this recording, so the test ends it itself.
  tap_->cancel_recording(other);
}

TEST_F(OnboardingTest, ClosingWhileRecordingCancelsTheRecording) {
  start_tap();
  OnboardingView& view = open();
  view.go_to_step(4);
  settle();
  click("ob-record");
  ASSERT_TRUE(view.recording());
  // The tap filters while recording; if it stayed so after closing, it would go on holding keys
  // back.
  ASSERT_TRUE(tap_in(os::TapOptions::Filtering));
  view_.reset();
  EXPECT_TRUE(tap_in(os::TapOptions::ListenOnly)) << "the tap goes back to listening";
}

// Which permission is named depends on what is missing: Input Monitoring leads to step 3,
// Accessibility to step 2. The second hint is too long to share a line with its button, so the two
// cases also check both ways of placing it.
TEST_F(OnboardingTest, TheHotkeyStepPointsToTheMissingPermission) {
  struct Case {
    const char* name;
    bool ax, im;
    const char* hint;
    std::uint32_t goes_to;
    // The hint and the button fit the 520 px window side by side.
    bool one_line;
  };
  const Case cases[] = {
      {"Input Monitoring missing", true, false,
       "Shortcuts need the \"Input Monitoring\" permission first.", 3, true},
      {"Accessibility missing", false, true,
       "Recording a shortcut needs the \"Accessibility\" permission first.", 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    os::sim::world().set_accessibility_trusted(c.ax);
    os::sim::world().set_input_monitoring_granted(c.im);
    // Without Accessibility only a consuming tap (a shortcut with an ordinary key) waits.
    config_.borrow_mut()->trigger = onboarding_keys({kSpace, kLeftControl});
    start_tap();
    // The tap's start is not immediate; the view may be opened only once its status shows that it
    // is waiting.
    ASSERT_TRUE(eventually([&] { return tap_->status() != platform::TapStatus::Installed; }));
    OnboardingView& view = open();
    view.go_to_step(4);
    settle();
    EXPECT_TRUE(shows(c.hint));
    // The button right after its text, 8 px on; under it where both do not fit on one line.
    const kit::Text* hint = nullptr;
    // Needs the widget and not only its text, because its position is measured below.
    for (const auto* t : descendants<kit::Text>(view_.get()))
      if (t->text() == c.hint && t->isVisibleTo(view_.get())) hint = t;
    const QWidget* grant = shown(view_.get(), "ob-goto-grant");
    ASSERT_TRUE(hint && grant);
    // Both boxes are mapped to the view's coordinates, since the hint and the button may have
    // different parents.
    const QRect text_box(hint->mapTo(view_.get(), QPoint()), hint->size());
    const QRect button(grant->mapTo(view_.get(), QPoint()), grant->size());
    if (c.one_line) {
      // Measured from the width of the text itself, as the widget may be wider than what it shows.
      // The gap may be off by one pixel for rounding.
      EXPECT_NEAR(button.left() - (text_box.left() + hint->content_width()), 8, 1);
      EXPECT_NEAR(button.center().y(), text_box.center().y(), 1);
    } else {
      EXPECT_GT(button.top(), text_box.bottom());
      // On its own line the button starts at the left edge of the text.
      EXPECT_EQ(button.left(), text_box.left());
    }
    click("ob-goto-grant");
    EXPECT_EQ(view.step(), c.goes_to);
    // The view goes first, as it holds the tap; the tap is then shut down so that the next case
    // can start one with its own permissions.
    view_.reset();
    tap_->shutdown();
    tap_.reset();
  }
}

TEST_F(OnboardingTest, TheStatusMenuNamesARecordedShortcutAndTheKeysOfANewLanguage) {
  // Marks this thread as the main one before the menu bar is installed and changed from it.
  base::set_main_thread();
  platform::install_menu_bar(commands_, "R⌘", "R⌘R⌥", "R⌥", std::nullopt);
  ASSERT_FALSE(os::sim::status_bar().items().empty());
  // Reads the title afresh at each call, so it follows a rebuilt menu; the dictation entry is the
  // third item.
  auto dictation_item = [] { return os::sim::status_bar().items().back().menu.at(2).title; };
  OnboardingView& view = open();
  view.save_trigger(onboarding_keys({kRightControl}));
  // Saving the shortcut is enough to rename the entry, with no restart or reinstalling.
  EXPECT_EQ(dictation_item(), "Press R⌃ to dictate");
  view.choose_language("日本語");
  settle();
  // The key's own name changes with the language as well, from "R⌃" to "右⌃", so both the sentence
  // and the key have to be made again.
  EXPECT_EQ(dictation_item(), i18n::text("menubar.start_dictation", {{"key", "右⌃"}}));
}

TEST_F(OnboardingTest, TheBodiesFollowTheShortcutAndTheMicrophone) {
  // An empty set means that no shortcut is configured.
  config_.borrow_mut()->trigger = config::KeySet();
  // Status 2 counts as denied: the step shows the denial and a button, and does not ask again.
  os::sim::privacy().set_microphone_status(2);
  OnboardingView& view = open();
  view.go_to_step(4);
  settle();
  EXPECT_TRUE(shows("Not set"));
  view.go_to_step(6);
  settle();
  EXPECT_FALSE(shows("Press")) << "no Press row without a shortcut";
  EXPECT_TRUE(shows("Microphone permission is denied — dictation can't hear you."));
  EXPECT_FALSE(shows("Your dictation will show up here"));
  EXPECT_EQ(os::sim::privacy().microphone_requests(), 0) << "asked only while undetermined";
  click("ob-open-mic");
  EXPECT_EQ(os::sim::processes().opened().size(), 1u);

  // Granted meanwhile: the poll notices and the placeholder comes back.
  os::sim::privacy().set_microphone_status(3);
  // Set in memory without telling the view. The redraw caused by the microphone's change picks it
  // up along the way.
  config_.borrow_mut()->trigger = onboarding_keys({kRightCommand});
  exec_.advance(600ms);
  settle();
  EXPECT_TRUE(shows("Your dictation will show up here"));
  EXPECT_TRUE(shows("Press")) << "the body reads the settings when it draws";
}

// Polls that find nothing new must not rebuild the body; one changed permission rebuilds it
// exactly once. After the view is gone no poll may be left on the executor.
TEST_F(OnboardingTest, ThePollRedrawsOnlyOnAChangeAndStopsWithTheView) {
  OnboardingView& view = open();
  const int rebuilds = view.rebuild_count();
  // Long enough for several polls at the 600 ms that suffices for one.
  exec_.advance(1800ms);
  settle();
  EXPECT_EQ(view.rebuild_count(), rebuilds);
  os::sim::world().set_input_monitoring_granted(false);
  exec_.advance(600ms);
  settle();
  EXPECT_EQ(view.rebuild_count(), rebuilds + 1);
  view_.reset();
  exec_.advance(6s);
  // A poll that kept rescheduling itself would leave the executor busy here.
  EXPECT_TRUE(exec_.idle());
}

// The tap thread's waits pass at once, so a tap that cannot be created fails for good quickly.
class HurriedTapClock final : public platform::TapClock {
 public:
  // The time is the real one; only the waits are shortened.
  base::TimePoint now() const override { return std::chrono::steady_clock::now(); }
  // Ignores the requested length, so retries follow each other within milliseconds. The short
  // sleep keeps the loop from spinning.
  void sleep_for(base::Duration) override { std::this_thread::sleep_for(1ms); }
  // Checks the condition once after the short wait and reports the result, whatever limits were
  // asked for.
  bool wait_for(base::Duration, base::Duration, const std::function<bool()>& done) override {
    std::this_thread::sleep_for(1ms);
    return done();
  }
  // Nothing to wake: each wait ends by itself after a millisecond.
  void wake() override {}
};

// A restart helps only when trust is there and the tap has still failed; with a running tap the
// same step must not offer it.
TEST_F(OnboardingTest, TheAccessibilityStepOffersARestartOnlyWhenTheTapFailedDespiteTrust) {
  OnboardingView& view = open();
  view.go_to_step(2);
  settle();
  EXPECT_TRUE(shows("Granted"));
  EXPECT_FALSE(shows_id("ob-open-ax"));
  EXPECT_FALSE(shows_id("ob-restart-app")) << "the tap runs";

  // Has to come before the start, which is when the tap tries to create its event source.
  os::sim::keyboard().fail_tap_creation(true, true);
  tap_ = platform::start_trigger_tap(commands_, {onboarding_keys({kRightCommand}), {}, {}, false},
                                     std::make_shared<HurriedTapClock>());
  // Only the final failure counts, so the test waits until the tap has stopped retrying.
  ASSERT_TRUE(eventually([&] { return tap_->status() == platform::TapStatus::Failed; }));
  view_.reset();
  // A view keeps the tap it was given when built, so a new one is opened to see the failed tap.
  OnboardingView& failed = open();
  failed.go_to_step(2);
  settle();
  EXPECT_TRUE(shows("Granted"));
  EXPECT_TRUE(
      shows("The permission is granted, but the shortcut listener couldn't start. "
            "Restart the app to enable it."));
  click("ob-restart-app");
  EXPECT_EQ(restarts_, 1);

  // The shortcut step sends the user to Accessibility for a failed tap too.
  failed.go_to_step(4);
  settle();
  EXPECT_TRUE(shows("Recording a shortcut needs the \"Accessibility\" permission first."));
  click("ob-goto-grant");
  EXPECT_EQ(failed.step(), 2u);
}

// A desktop whose applications can be read only once its toolkit accessibility is switched on,
// as an X11 desktop's: the simulation's parts otherwise.
int g_reading_switches = 0;
// Kept at file level because the desktop takes plain function pointers, which can carry no state
// of their own. SetUp resets both values for each test.
bool g_readable = false;
bool desktop_readable() { return g_readable; }
// Counts each call, so a test can tell a click from a switch made by merely entering the step.
bool desktop_make_readable() {
  ++g_reading_switches;
  g_readable = true;
  return true;
}

class OnboardingOnASwitchedDesktop : public OnboardingTest {
 protected:
  void SetUp() override {
    // The base set-up runs first, and the altered desktop is then installed over it.
    OnboardingTest::SetUp();
    g_reading_switches = 0;
    g_readable = false;
    // Starts from a copy of the simulated desktop and replaces two functions, so permissions,
    // browser and the rest behave as in other tests.
    os::Desktop switched = os::sim::simulated_desktop();
    switched.permissions.applications_readable = &desktop_readable;
    switched.permissions.make_applications_readable = &desktop_make_readable;
    os::install_desktop(switched);
  }
  void TearDown() override {
    // The view is destroyed here, while its desktop is still the altered one; only then is the
    // plain one put back.
    OnboardingTest::TearDown();
    os::install_desktop(os::sim::simulated_desktop());
  }
};

TEST_F(OnboardingOnASwitchedDesktop, OnlyTheClickSwitchesReadingOnAndOnlyWithTrust) {
  const std::string hint =
      "To read the text around the cursor in other apps, the desktop's accessibility must be "
      "switched on too. Apps that are already open may need a restart before they can be read.";
  os::sim::world().set_accessibility_trusted(false);
  OnboardingView& view = open();
  view.go_to_step(2);
  settle();
  // Without trust the step asks for trust first; reading waits for it.
  EXPECT_TRUE(shows_id("ob-open-ax"));
  // Offering both buttons at once would be confusing: without trust, switching reading on does not
  // help yet.
  EXPECT_FALSE(shows_id("ob-enable-reading"));

  os::sim::world().set_accessibility_trusted(true);
  // Leaves and enters the step again, so it is drawn with trust granted and any switch made on
  // entry would show in the count.
  view.go_to_step(3);
  view.go_to_step(2);
  settle();
  EXPECT_TRUE(shows("Granted"));
  EXPECT_TRUE(shows(hint));
  EXPECT_EQ(g_reading_switches, 0) << "entering the step switched it";
  click("ob-enable-reading");
  EXPECT_EQ(g_reading_switches, 1);
  // The view sees that reading is on now and takes away the button and its hint.
  EXPECT_FALSE(shows_id("ob-enable-reading"));
  EXPECT_FALSE(shows(hint));
}

// The names are joined with a comma and a space, and appear in that form in the sentence shown to
// the user.
std::string kwin_keeps_them() {
  return "org_kde_kwin_fake_input, org_kde_plasma_window_management";
}

// KWin keeps its keys and windows from a program whose installed entry does not ask for them:
// the Accessibility step says what is kept and what to do, granted or not; elsewhere it does not.
TEST_F(OnboardingTest, TheAccessibilityStepSaysWhatKwinKeepsFromAnUndeclaredProgram) {
  const std::string line =
      "KDE Plasma lets a program type keys and see the window in front only when its installed "
      "menu entry asks for it. Install Talvo Quorl with its menu entry (it asks for "
      "org_kde_kwin_fake_input, org_kde_plasma_window_management) and start it again; until then "
      "it can paste only into X11 (XWayland) apps.";
  // The plain desktop first: it withholds nothing, so the sentence must be absent.
  OnboardingView& plain = open();
  plain.go_to_step(2);
  settle();
  EXPECT_FALSE(shows(line));
  os::Desktop kwin = os::sim::simulated_desktop();
  kwin.permissions.withheld_protocols = &kwin_keeps_them;
  os::install_desktop(kwin);
  // The sentence does not depend on trust, so both states are tried.
  for (const bool trusted : {false, true}) {
    SCOPED_TRACE(trusted ? "trusted" : "not trusted");
    os::sim::world().set_accessibility_trusted(trusted);
    // Replaces the view before it, so `plain` and the view of the earlier pass must not be used
    // from here on.
    OnboardingView& view = open();
    view.go_to_step(2);
    settle();
    EXPECT_TRUE(shows(line));
  }
  // The desktop is installed for the whole program, so it is put back for the tests that follow.
  os::install_desktop(os::sim::simulated_desktop());
}

TEST_F(OnboardingTest, OnALinuxDesktopTheStepsNameTheKeysAndWhatThereIsToDoHere) {
  // In force while this object lives, so it stands before the view is opened.
  const test::LinuxWords linux_words;
  os::sim::world().set_input_monitoring_granted(false);
  OnboardingView& view = open();
  view.go_to_step(3);
  settle();
  // The restart button stays although there is nothing to grant, as the status may only need a new
  // start.
  EXPECT_TRUE(shows_id("ob-im-restart-app"));
  EXPECT_TRUE(
      shows("There's nothing to grant for Input Monitoring on this desktop. If the status "
            "hasn't updated, restart the app to apply it."));
  EXPECT_FALSE(shows(i18n::text("onboarding.im_restart_hint")));

  view.go_to_step(4);
  settle();
  // The default shortcut, the right Command key elsewhere, goes by the Linux name of the key.
  EXPECT_TRUE(shows("Right Super"));
  // Changed in memory; the practice step reads it when it is drawn.
  config_.borrow_mut()->trigger = config::KeySet::from_codes({kLeftControl, kSpace});
  view.go_to_step(6);
  settle();
  EXPECT_TRUE(shows("Left Ctrl + Space"));
}

// Where the desktop's bindings give the triggers (a Wayland compositor): no key listener to
// grant or restart, the binding lines in the recorder's place with a check that one reaches the
// program, which starts no take, and no word of Escape; the start logs no failure for it.
TEST_F(OnboardingTest, WhereTheBindingsGiveTheTriggersTheStepsSayWhatTheDesktopGrants) {
  // Set before the tap starts, since that is when it is decided whether keys are read at all.
  os::sim::world().set_reads_person_keys(false);
  test::LogCapture logs;
  // A tap already running was started while the keys could still be read, so it is ended first.
  if (tap_) tap_->shutdown();
  start_tap();
  // Counts as installed although no tap exists, so the steps do not report a failed listener.
  EXPECT_EQ(tap_->status(), platform::TapStatus::Installed);
  EXPECT_TRUE(os::sim::keyboard().live_taps().empty()) << "a tap was asked for";
  // From here on, triggers from the desktop's bindings are sent through the command channel.
  platform::receive_bound_triggers(tap_, commands_);
  EXPECT_EQ(
      logs.messages_starting_with("no event tap: the desktop's bindings give the triggers").size(),
      1u);
  // Having no tap is normal on such a desktop, so it is logged neither as a warning nor as an
  // error.
  EXPECT_TRUE(logs.at_level(log::Level::Warn).empty());
  EXPECT_TRUE(logs.at_level(log::Level::Error).empty());

  OnboardingView& view = open();
  view.go_to_step(2);
  settle();
  EXPECT_TRUE(shows(i18n::text("onboarding.ax_desc_bindings")));
  EXPECT_FALSE(shows(i18n::text("onboarding.ax_desc")));
  EXPECT_FALSE(shows(i18n::text("onboarding.restart_hint")));
  EXPECT_FALSE(shows_id("ob-restart-app"));

  view.go_to_step(4);
  settle();
  EXPECT_FALSE(shows_id("ob-record")) << "a recorder would wait for keys that never come";
  EXPECT_FALSE(shows_id("ob-goto-grant"));
  EXPECT_FALSE(shows(i18n::text("onboarding.hotkey_needs_ax")));
  auto lines = descendants<kit::Text>(view_.get(), "desktop-shortcut-lines");
  ASSERT_EQ(lines.size(), 1u);
  // The line is ready to be copied into the compositor's settings, and binds the release of the
  // key.
  EXPECT_NE(lines[0]->text().find("bindsym --release Super_R exec talvo-quorl-trigger dictation"),
            std::string::npos)
      << lines[0]->text();
  EXPECT_TRUE(shows(i18n::text("settings.shortcuts_desktop_keys")));

  // The check takes the next event, and the release of the press it took: no take starts.
  click("ob-check-binding");
  EXPECT_TRUE(view.checking_binding());
  EXPECT_TRUE(shows("Press one of the shortcuts you set up…"));
  auto& world = os::sim::world();
  // Delivered as a press and then its release. The check takes both; if it took only the press,
  // the release could still act as a trigger.
  EXPECT_TRUE(world.deliver_bound_trigger({os::BoundTrigger::Translation, true, 10}));
  EXPECT_TRUE(world.deliver_bound_trigger({os::BoundTrigger::Translation, false, 20}));
  settle();
  EXPECT_FALSE(view.checking_binding());
  EXPECT_TRUE(shows("Received: Translation. The binding reaches Talvo Quorl."));
  EXPECT_EQ(sent(), std::vector<AppCommand>{});
  // Once received, the bindings act again.
  EXPECT_TRUE(world.deliver_bound_trigger({os::BoundTrigger::Dictation, false, 30}));
  // The release alone sends the command. The list holds just this one, so the two checked events
  // sent nothing before it.
  EXPECT_EQ(sent(), std::vector<AppCommand>{AppCommand::ToggleDictation});

  // A check cancelled, or left with the step, takes nothing.
  click("ob-check-binding");
  // The second click cancels the check, so the next trigger has to work as usual.
  click("ob-check-binding");
  EXPECT_FALSE(view.checking_binding());
  EXPECT_TRUE(world.deliver_bound_trigger({os::BoundTrigger::Dictation, false, 40}));
  EXPECT_EQ(sent(), std::vector<AppCommand>{AppCommand::ToggleDictation});
  click("ob-check-binding");
  // Leaving the step ends the check too; otherwise it would swallow a trigger with no step left to
  // show it.
  view.next();
  settle();
  EXPECT_TRUE(world.deliver_bound_trigger({os::BoundTrigger::Dictation, false, 50}));
  EXPECT_EQ(sent(), std::vector<AppCommand>{AppCommand::ToggleDictation});

  view.go_to_step(6);
  settle();
  EXPECT_TRUE(shows(i18n::text("onboarding.try_press_bound")));
  EXPECT_TRUE(shows(i18n::text("home.capsule_actions_no_esc")));
  EXPECT_FALSE(shows(i18n::text("home.capsule_actions")));
  // The desktop lives on after this test, so the handler is taken off before the tap and the
  // channel go.
  os::desktop().url_scheme.set_bound_trigger_handler(nullptr);
}

// Where the keys are read, the same steps keep their listener, recorder and Escape.
TEST_F(OnboardingTest, WhereTheKeysAreReadTheStepsKeepTheRecorderAndEscape) {
  // The counterpart on the simulation's usual desktop, where the keys can be read.
  OnboardingView& view = open();
  view.go_to_step(4);
  settle();
  EXPECT_TRUE(shows_id("ob-record"));
  // Recorder and binding check exclude each other: a step shows one or the other.
  EXPECT_FALSE(shows_id("ob-check-binding"));
  EXPECT_TRUE(descendants<kit::Text>(view_.get(), "desktop-shortcut-lines").empty());
  view.go_to_step(6);
  settle();
  EXPECT_TRUE(shows(i18n::text("home.capsule_actions")));
}

}  // namespace
}  // namespace tq::settings
