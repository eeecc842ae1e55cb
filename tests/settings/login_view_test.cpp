/*
 * Drives a real LoginView against a simulated browser, a peer answering as the account service and
 * an executor advanced by hand, then checks the shown texts, the buttons, the account state and
 * the saved settings. A typical test opens the view, clicks a button by its element id and hands a
 * code to the loopback listener; settle() then runs the exchange and lays the view out again. The
 * hooks count closings instead of closing, so the view can still be read after a sign-in or
 * sign-out. One test drops the close hook to reach the fallback, where the top-level window closes
 * itself.
 */
#include "settings/login_view.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/account_fixtures.h"
#include "account/keychain.h"
#include "i18n/i18n.h"
#include "kit/button.h"
#include "kit/text.h"
#include "kit/text_input.h"
#include "os/sim/browser.h"
#include "os/sim/bundle.h"
#include "os/sim/keychain.h"
#include "os/sim/world.h"
#include "peers/api_peer.h"
#include "settings/settings_fixture.h"
#include "support/log_capture.h"
#include "support/manual_executor.h"
#include "support/temp_home.h"

namespace tq::settings {
namespace {

using namespace std::chrono_literals;
using peers::ApiAnswer;
using peers::ApiPeer;

using test_support::descendants;

// The walk starts at the parent, so a Button passed in does not count as being inside one.
bool in_button(QWidget* w) {
  for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
    if (dynamic_cast<kit::Button*>(p)) return true;
  return false;
}

const std::string kInterrupted = "The sign-in request was interrupted. Please try again.";
const std::string kTimedOut = "Sign-in timed out. Please try again.";

class LoginViewTest : public test_support::SignInTest {
 protected:
  void TearDown() override {
    // The view was built from the fixture's executor, config and auth, so it has to go before the
    // base class takes those down.
    view_.reset();
    SignInTest::TearDown();
  }

  // The hooks capture the fixture, so a view holding them must not outlive the test.
  LoginHooks hooks() {
    LoginHooks h;
    h.close_window = [this] { ++closes_; };
    // Counted and carried out: the redraw is real, because tests read the texts again after the
    // account has changed.
    h.refresh_all_windows = [this] {
      ++refreshes_;
      kit::redraw_all_windows();
    };
    h.loopback.clock = responder_clock_;
    h.loopback.forwarder = forwarder_;
    return h;
  }

  LoginView& open() {
    // The new view is complete before the assignment destroys the one held until now, so a second
    // open() briefly has both alive.
    view_ = std::make_unique<LoginView>(exec_, config_, auth_, hooks());
    view_->setAttribute(Qt::WA_DontShowOnScreen);
    view_->resize(400, 420);
    view_->show();
    settle();
    return *view_;
  }

  // Exchanges run first because their results change what is shown; the layout then sees the final
  // state. The null check lets a test settle after it has destroyed the view.
  void settle() {
    run_exchanges();
    if (view_) view_->layout_now();
  }

  // Visibility is asked relative to the view, so only hiding inside it counts. Labels inside
  // buttons are left out; tests check those through button().
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (auto* t : descendants<kit::Text>(view_.get())) {
      if (t->isVisibleTo(view_.get()) && !in_button(t)) out.push_back(t->text());
    }
    return out;
  }

  // Null means absent or hidden alike, so comparing with nullptr is enough to say that a button is
  // not offered.
  kit::Button* button(const char* id) {
    for (auto* b : descendants<kit::Button>(view_.get(), id))
      if (b->isVisibleTo(view_.get())) return b;
    return nullptr;
  }

  // A failed assertion ends only this helper, not the test that called it. The press lands in the
  // middle of the button.
  void click(const char* id) {
    auto* b = button(id);
    ASSERT_NE(b, nullptr) << id;
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(b->width() / 2, b->height() / 2));
    settle();
  }

  // `attempt` is the zero-based position among all pages opened so far: 0 is the first press, 1
  // the second. Calling twice with the same number sends two codes to the same listener.
  void browser_returns(const std::string& code, std::size_t attempt = 0) {
    const auto opened = os::sim::browser().opened();
    ASSERT_GT(opened.size(), attempt);
    ASSERT_NO_FATAL_FAILURE(return_to_loopback(opened[attempt], code));
    settle();
  }

  std::unique_ptr<LoginView> view_;
  int closes_ = 0;
  int refreshes_ = 0;
};

// The signed-out texts in display order; tests append the waiting line or an error to a copy.
const std::vector<std::string> kSignedOut = {
    "Sign in to talvoquorl.com", "Sign in securely in your browser — no password needed"};

TEST_F(LoginViewTest, AnAttemptWaitsForTheBrowserAndASuccessClosesTheWindow) {
  open();
  EXPECT_EQ(texts(), kSignedOut);
  ASSERT_NE(button("device-login"), nullptr);
  EXPECT_EQ(button("device-login")->label_text(), "Sign in with browser");
  EXPECT_EQ(button("device-login")->button_style(), kit::ButtonStyle::Primary);
  EXPECT_EQ(button("logout"), nullptr);

  click("device-login");
  EXPECT_TRUE(view_->waiting());
  ASSERT_EQ(os::sim::browser().opened().size(), 1u);
  EXPECT_TRUE(os::sim::browser().opened()[0].starts_with(peer_.origin() + "/app/login?challenge="));
  std::vector<std::string> waiting = kSignedOut;
  waiting.push_back("Finish signing in in your browser…");
  EXPECT_EQ(texts(), waiting);
  EXPECT_EQ(button("device-login")->label_text(), "Reopen browser");

  // The one code should fill all three places: the account in memory, the saved settings and the
  // keychain.
  browser_returns("good-code");
  EXPECT_EQ(auth_.borrow()->email(), ApiPeer::kEmail);
  EXPECT_EQ(config::Config::load().account_email, ApiPeer::kEmail);
  EXPECT_EQ(auth::load_refresh(), ApiPeer::kCodeRefreshToken);
  EXPECT_FALSE(view_->waiting());
  EXPECT_EQ(closes_, 1);
  EXPECT_EQ(refreshes_, 1);

  // Drawn again while the window closes: the signed-in account.
  EXPECT_EQ(texts(), (std::vector<std::string>{"Account", "Signed in: user@example.com"}));
  ASSERT_NE(button("logout"), nullptr);
  EXPECT_EQ(button("logout")->button_style(), kit::ButtonStyle::Default);
  EXPECT_EQ(button("device-login"), nullptr);
}

// The cases share one view and run in order, so each press also has to clear the error left by the
// case before.
TEST_F(LoginViewTest, FailuresAreShownAndTheNextAttemptClearsThem) {
  struct Case {
    const char* name;
    // Run while an attempt is waiting, to end it in this case's way.
    std::function<void()> fail;
    std::string text;
  };
  const Case cases[] = {
      {"time-out", [this] { exec_.advance(login::kSignInWait); }, kTimedOut},
      {"the service fails",
       [this] {
         // The answer is queued before the code arrives, because browser_returns() settles and so
         // runs the exchange at once.
         peer_.push_answer("/api/v1/app/token",
                           ApiAnswer::json(500, peers::error_body("database down")));
         // Picks the newest page. This is the second case, so two pages have been opened and the
         // index is 2 - 1 = 1.
         browser_returns("any", os::sim::browser().opened().size() - 1);
       },
       "Network error: database down"},
      {"signed out elsewhere", [this] { auth_.borrow_mut()->clear(); }, kInterrupted},
  };
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    click("device-login");
    ASSERT_TRUE(view_->waiting());
    EXPECT_FALSE(view_->error().has_value());
    c.fail();
    settle();
    EXPECT_FALSE(view_->waiting());
    EXPECT_EQ(view_->error(), c.text);
    std::vector<std::string> failed = kSignedOut;
    failed.push_back(c.text);
    EXPECT_EQ(texts(), failed);
    EXPECT_EQ(button("device-login")->label_text(), "Sign in with browser");
    EXPECT_FALSE(auth_.borrow()->signed_in());
    EXPECT_EQ(closes_, 0);
  }
}

// A code the service refuses may be anyone's: the window keeps waiting for the browser's.
TEST_F(LoginViewTest, ARefusedCodeKeepsTheWindowWaitingForTheBrowser) {
  open();
  click("device-login");
  std::vector<std::string> waiting = kSignedOut;
  waiting.push_back("Finish signing in in your browser…");
  // A 401 on the code is no failure of the attempt, unlike the 500 in the test above, which ends
  // the wait with an error.
  peer_.push_answer("/api/v1/app/token", ApiAnswer::json(401, peers::error_body("invalid_grant")));
  browser_returns("someone-elses");
  EXPECT_TRUE(view_->waiting());
  EXPECT_FALSE(view_->error().has_value());
  EXPECT_EQ(texts(), waiting);
  EXPECT_FALSE(auth_.borrow()->signed_in());

  // Goes to the same first page again: the listener is still up after the refusal, and the queued
  // 401 has been used.
  browser_returns("good-code");
  EXPECT_FALSE(view_->waiting());
  EXPECT_EQ(auth_.borrow()->email(), ApiPeer::kEmail);
  EXPECT_EQ(closes_, 1);
}

// A desktop that knows no browser: xdg-open starts, then gives up. The person is told, and gets the
// page's address to open by hand; the attempt goes on waiting for that page's answer.
TEST_F(LoginViewTest, ABrowserThatGivesUpLeavesThePagesAddressToOpenByHand) {
  test::LogCapture logs;
  const std::string reason = "xdg-open found no way to open it (exit status 3)";
  // Set before the click, since the browser is opened during it.
  os::sim::browser().fail_opens_after_start(reason);
  open();
  click("device-login");
  ASSERT_TRUE(view_->waiting());
  ASSERT_TRUE(os::sim::browser().last_opened().has_value());
  const std::string page = *os::sim::browser().last_opened();
  EXPECT_EQ(view_->unopened_page(), page);
  EXPECT_EQ(logs.messages_starting_with("failed to open browser"),
            std::vector<std::string>{"failed to open browser: " + reason});
  EXPECT_EQ(logs.at_level(log::Level::Warn).size(), 1u);
  std::vector<std::string> waiting = kSignedOut;
  waiting.push_back("Finish signing in in your browser…");
  waiting.push_back("Your browser did not open. To sign in, open this address in a browser:");
  EXPECT_EQ(texts(), waiting);
  // The address sits in a text input, which is why the list of texts above does not contain it.
  auto fields = descendants<kit::TextInput>(view_.get(), "sign-in-page-address");
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0]->text(), page);
  EXPECT_TRUE(fields[0]->line_edit()->isReadOnly());
  EXPECT_TRUE(fields[0]->isVisibleTo(view_.get()));

  // Opened by hand, the page answers the listener of this attempt.
  browser_returns("typed-by-hand");
  EXPECT_TRUE(auth_.borrow()->signed_in());
  EXPECT_FALSE(view_->waiting());
  EXPECT_EQ(closes_, 1);
}

TEST_F(LoginViewTest, ABrowserThatOpensShowsNoAddress) {
  open();
  click("device-login");
  ASSERT_TRUE(view_->waiting());
  EXPECT_FALSE(view_->unopened_page().has_value());
  EXPECT_TRUE(descendants<kit::TextInput>(view_.get(), "sign-in-page-address").empty());
}

TEST_F(LoginViewTest, ASecondPressAbandonsTheFirstAttemptWithoutAMessage) {
  open();
  click("device-login");
  click("device-login");
  EXPECT_EQ(os::sim::browser().opened().size(), 2u);
  EXPECT_TRUE(view_->waiting());
  EXPECT_FALSE(view_->error().has_value()) << "its own earlier attempt is not an interruption";

  // The first attempt's callback finds no pending sign-in of its own; the second completes.
  browser_returns("second", 1);
  EXPECT_TRUE(auth_.borrow()->signed_in());
  // One request in all: the abandoned attempt never exchanged a code.
  EXPECT_EQ(peer_.requests_to("/api/v1/app/token").size(), 1u);
}

TEST_F(LoginViewTest, ClosingWhileWaitingShowsNothingAndTheLateCallbackSignsNobodyIn) {
  open();
  click("device-login");
  // Kept as a copy, to play the browser's answer after the view is gone.
  const std::string url = os::sim::browser().last_opened().value_or("");
  view_.reset();
  ASSERT_NO_FATAL_FAILURE(return_to_loopback(url, "late"));
  settle();
  EXPECT_EQ(peer_.requests_to("/api/v1/app/token").size(), 1u) << "the code is still exchanged";
  // The exchange ran, but with the view gone its result is dropped: no account, nothing saved, no
  // closing.
  EXPECT_FALSE(auth_.borrow()->signed_in());
  EXPECT_FALSE(config::Config::load().account_email.has_value());
  EXPECT_EQ(closes_, 0);
}

TEST_F(LoginViewTest, SignOutClearsTheAccountAndClosesTheWindow) {
  auth::store_refresh("refresh-before");
  auth_.borrow_mut()->sign_in("token", 3600, "me@example.com");
  {
    // The block ends the mutable borrow before the view is given the same config.
    auto c = config_.borrow_mut();
    c->account_email = "me@example.com";
    c->save();
  }
  open();
  EXPECT_EQ(texts(), (std::vector<std::string>{"Account", "Signed in: me@example.com"}));
  // Taken before the click, so the check is that signing out raises the revision by exactly one.
  const auto accounts = auth_.borrow()->account_revision();
  click("logout");
  EXPECT_FALSE(auth_.borrow()->signed_in());
  EXPECT_EQ(auth_.borrow()->account_revision(), accounts + 1);
  EXPECT_FALSE(config::Config::load().account_email.has_value());
  EXPECT_FALSE(auth::load_refresh().has_value());
  EXPECT_EQ(closes_, 1);
  EXPECT_EQ(refreshes_, 1);
  EXPECT_EQ(texts(), kSignedOut);
}

TEST_F(LoginViewTest, WithoutACloseHookTheTopLevelWindowCloses) {
  LoginHooks h = hooks();
  h.close_window = nullptr;
  auth_.borrow_mut()->sign_in("token", 3600, "me@example.com");
  // A raw pointer on purpose: with WA_DeleteOnClose Qt deletes the widget, and a second owner
  // would delete it twice.
  auto* window = new LoginView(exec_, config_, auth_, h);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setAttribute(Qt::WA_DontShowOnScreen);
  window->show();
  QPointer<LoginView> alive(window);
  exec_.run_until_idle();
  window->sign_out();
  // Deletion on close is deferred and no event loop runs here, so the pending delete has to be
  // delivered by hand before the QPointer can turn null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alive.isNull());
}

TEST(LoginWindow, OptionsAreFixedAndTitledWithTheProductName) {
  const hud::WindowOptions o = login_window_options();
  EXPECT_EQ(o.kind, hud::WindowKind::Login);
  EXPECT_EQ(std::make_pair(o.width, o.height), std::make_pair(400.0f, 420.0f));
  // The minimum equals the opening size, so the window cannot be made smaller than it opens.
  EXPECT_EQ(std::make_pair(o.min_width, o.min_height), std::make_pair(400.0f, 420.0f));
  EXPECT_EQ(o.title, std::optional<std::string>("Talvo Quorl"));
}

}  // namespace
}  // namespace tq::settings
