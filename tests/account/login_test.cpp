/*
 * Runs sign-ins against a local API peer with a simulated browser, bundle and keychain. An attempt
 * opens the browser at a login URL, a code comes back over the loopback port or the deep-link
 * channel, and an exchange at the token endpoint turns it into a result for the wait. Main-thread
 * work queues in exec_ and blocking exchanges in background_ until a test runs them, so each test
 * chooses how callbacks, replies and time-outs interleave. Tests that need the signed-in state
 * pass the tokens to apply_auth_success themselves.
 */
#include "account/login.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/account_fixtures.h"
#include "account/keychain.h"
#include "core/status_menu.h"
#include "i18n/i18n.h"
#include "os/sim/browser.h"
#include "os/sim/bundle.h"
#include "os/sim/keychain.h"
#include "os/sim/world.h"
#include "peers/api_peer.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/manual_executor.h"
#include "support/other_user.h"
#include "support/temp_home.h"

namespace tq::login {
namespace {

using namespace std::chrono_literals;
using peers::ApiAnswer;
using peers::ApiPeer;

// Holds the exact scheme element that makes an attempt use the URL scheme and leave the loopback
// port out of its login URL.
const char* const kDeclaringPlist =
    "<?xml version=\"1.0\"?><plist><dict><key>CFBundleURLSchemes</key><array>"
    "<string>talvoquorl</string></array></dict></plist>";

const std::string kInterrupted = "The sign-in request was interrupted. Please try again.";
const std::string kTimedOut = "Sign-in timed out. Please try again.";

// Members are built in the order they are declared and destroyed in reverse, so a member may rely
// on those above it but not on those below.
class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", home_.home().string());
    env_.set("TMPDIR", home_.tmp().string());
    env_.set("TALVO_API_URL", peer_.origin());
    i18n::init("en");
    status_menu::connect([this](std::optional<std::string> email) { menu_.push_back(email); }, {});
    auto [tx, rx] = base::make_channel<std::string>();
    // Copied before the move below empties tx. Tests push callback URLs through this sender while
    // the loopback listener uses the forwarder's; both end in the same deep-link task.
    deep_links_ = tx;
    forwarder_->install(std::move(tx));
    task_ = deep_link_task(std::move(rx), auth_, config_, exec_, background_);
  }

  // The menu callback captures this fixture, so it has to be disconnected before the members it
  // writes to are destroyed.
  void TearDown() override {
    status_menu::disconnect();
    clock_->advance(24h);  // ends every responder still listening
  }

  // Call it before begin(), which picks scheme or loopback as it builds the login URL. Tests that
  // skip it get a loopback port.
  void declare_scheme() { os::sim::bundle().set_info_plist(kDeclaringPlist); }

  // The service gives tokens for `code` alone; any other code it refuses (401).
  void accept_only(const std::string& code) {
    // The handler runs long after this function returns, so it keeps its own copy of the code.
    peer_.route("/api/v1/app/token", [code](const peers::ApiRequest& r) {
      if (r.form()["code"] != code) {
        return ApiAnswer::json(401, peers::error_body("invalid_grant"));
      }
      return ApiAnswer::json(
          200, peers::token_body(ApiPeer::kCodeAccessToken, std::string(ApiPeer::kCodeRefreshToken),
                                 ApiPeer::kExpiresIn, std::string(ApiPeer::kEmail)));
    });
  }

  // Hands the listener this fixture's clock and forwarder, so that its life is under the test's
  // control and its callbacks arrive on the fixture's channel.
  LoginAttempt begin() {
    LoopbackOptions options;
    options.clock = clock_;
    options.forwarder = forwarder_;
    return begin_app_login(peer_.origin(), auth_, options);
  }

  // The caller has to keep the returned wait: once it is destroyed, no result is delivered, even
  // if the exchange succeeds. Results are appended, so several waits in one test show up in the
  // order they ended.
  LoginWait wait(LoginAttempt attempt) {
    return wait_for_login_result(std::move(attempt), auth_, exec_,
                                 [this](WaitResult r) { results_.push_back(std::move(r)); });
  }

  // Gives the latest URL alone, or an empty string if there is none. With two attempts begun, it
  // belongs to the second.
  std::string opened() { return os::sim::browser().last_opened().value_or(""); }

  // The main thread, then the blocking exchanges, then the main thread again.
  void settle() {
    // The first pass turns callbacks into queued exchanges, and the last delivers their replies.
    // An exchange queued during that last pass stays in background_ until the next settle().
    exec_.run_until_idle();
    background_.run_all();
    exec_.run_until_idle();
  }

  // Flattens each result to one string, a token with a prefix or the error as it is, so one
  // comparison covers number, order and content.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& r : results_)
      out.push_back(r.ok() ? "token:" + r.value().access_token : r.error());
    return out;
  }

  // Looks through the field values as well as the messages, since a secret can be logged in
  // either.
  void expect_no_secret_logged(const std::vector<std::string>& secrets) {
    for (const auto& e : logs_.events()) {
      for (const auto& secret : secrets) {
        EXPECT_EQ(e.message.find(secret), std::string::npos) << e.message;
        for (const auto& [name, value] : e.fields) {
          EXPECT_EQ(value.find(secret), std::string::npos) << name;
        }
      }
    }
  }

  // First: the desktop outlives everything the test builds on it.
  os::sim::FreshWorld world_;
  test::TempHome home_;
  test::EnvGuard env_;
  ApiPeer peer_;
  test::LogCapture logs_;
  test::ManualExecutor exec_;
  test::ManualBackground background_;
  // Separate from exec_: advancing exec_ runs out the wait's time limit, while this clock governs
  // the loopback listener.
  std::shared_ptr<test::ManualResponderClock> clock_ =
      std::make_shared<test::ManualResponderClock>();
  std::shared_ptr<DeepLinkForwarder> forwarder_ = std::make_shared<DeepLinkForwarder>();
  base::Shared<config::Config> config_ = base::Shared<config::Config>::make();
  // Token expiry is judged by exec_'s time, so advancing exec_ ages the tokens too. exec_ is
  // declared above and outlives the state that reads it.
  base::Shared<auth::AuthState> auth_ = base::Shared<auth::AuthState>::make(
      auth::AuthState::from_config(config::Config{}, [this] { return exec_.now(); }));
  base::Sender<std::string> deep_links_;
  DeepLinkTask task_;
  std::vector<WaitResult> results_;
  // One entry for each change the status menu is told of. An empty string is an account without an
  // address; nullopt means signed out.
  std::vector<std::optional<std::string>> menu_;
};

TEST_F(LoginTest, LoopbackSignInEndToEnd) {
  auto waiting = wait(begin());
  std::string url = opened();
  auto challenge = test::query_value(url, "challenge");
  auto port = test::query_value(url, "loopback_port");
  ASSERT_TRUE(challenge && port) << url;
  EXPECT_EQ(url, peer_.origin() + "/app/login?challenge=" + *challenge +
                     "&scheme=talvoquorl&loopback_port=" + *port);

  // The browser, sent back by the sign-in page.
  EXPECT_EQ(test::request_loopback(static_cast<std::uint16_t>(std::stoi(*port)),
                                   "GET /auth?code=abc%2Bd HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
            test::kSignedInResponse);
  settle();

  EXPECT_EQ(os::sim::world().activations(), 1);
  auto exchanges = peer_.requests_to("/api/v1/app/token");
  ASSERT_EQ(exchanges.size(), 1u);
  std::string verifier = exchanges[0].form()["code_verifier"];
  // The browser was given the challenge alone, and the verifier appears first in the token
  // request. Deriving the challenge from it again ties the exchange to this attempt.
  EXPECT_EQ(auth::pkce_challenge(verifier), *challenge);
  // The code is taken from the callback with its escape still in place and escaped again for the
  // form: the % of abc%2Bd becomes %25, which gives abc%252Bd. Had it been decoded first, the body
  // would carry abc%2Bd.
  EXPECT_EQ(exchanges[0].body, "code=abc%252Bd&code_verifier=" + verifier);

  ASSERT_EQ(results_.size(), 1u);
  ASSERT_TRUE(results_[0].ok()) << results_[0].error();
  const auth::TokenResponse& response = results_[0].value();
  apply_auth_success(auth_, config_, response.email.value_or(""), response);

  EXPECT_EQ(auth::load_refresh(), ApiPeer::kCodeRefreshToken);
  EXPECT_EQ(auth_.borrow()->email(), ApiPeer::kEmail);
  // exec_'s time has not moved since the sign-in, so the token still counts as valid.
  EXPECT_EQ(auth_.borrow()->valid_access(), ApiPeer::kCodeAccessToken);
  EXPECT_EQ(auth_.borrow()->revision(), 2u);
  EXPECT_EQ(auth_.borrow()->account_revision(), 1u);
  EXPECT_EQ(config::Config::load().account_email, ApiPeer::kEmail);
  EXPECT_EQ(menu_, (std::vector<std::optional<std::string>>{std::string(ApiPeer::kEmail)}));

  expect_no_secret_logged({"abc%2Bd", verifier, std::string(ApiPeer::kCodeAccessToken),
                           std::string(ApiPeer::kCodeRefreshToken)});
}

TEST_F(LoginTest, SignInThroughTheUrlSchemeOnTheDeepLinkChannel) {
  declare_scheme();
  auto waiting = wait(begin());
  std::string url = opened();
  auto challenge = test::query_value(url, "challenge");
  ASSERT_TRUE(challenge);
  EXPECT_EQ(url, peer_.origin() + "/app/login?challenge=" + *challenge + "&scheme=talvoquorl");

  // Has a slash before the query, unlike the other tests' URLs; both forms are accepted.
  deep_links_.send("talvoquorl://auth/?code=scheme-code");
  settle();
  ASSERT_EQ(texts(), std::vector<std::string>{"token:access-from-code"});
  auto exchanges = peer_.requests_to("/api/v1/app/token");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].form()["code"], "scheme-code");
  EXPECT_EQ(auth::pkce_challenge(exchanges[0].form()["code_verifier"]), *challenge);
}

TEST_F(LoginTest, TheBundlesInformationFileChoosesBetweenSchemeAndLoopback) {
  struct Case {
    std::optional<std::string> plist;
    bool loopback;
  };
  // What decides is the exact element text, wherever it stands in the file, so the second case
  // counts as declared. A shorter name or a leading space does not match. The last case holds the
  // right element, but the stray FF makes the file invalid UTF-8, and it is treated as declaring
  // nothing.
  const Case cases[] = {
      {kDeclaringPlist, false},
      {"<string>talvoquorl</string> outside of any URL type", false},
      {std::nullopt, true},
      {"<string>talvo</string>", true},
      {"<string> talvoquorl</string>", true},
      {"<string>talvoquorl</string>\xFF", true},
  };
  for (const Case& c : cases) {
    os::sim::bundle().set_info_plist(c.plist);
    LoginAttempt attempt = begin();
    EXPECT_EQ(test::query_value(opened(), "loopback_port").has_value(), c.loopback)
        << c.plist.value_or("(none)");
  }
}

TEST_F(LoginTest, ACallbackWithoutAPendingSignInOrCodeIsIgnored) {
  declare_scheme();
  deep_links_.send("talvoquorl://auth?code=stray");
  settle();
  // Without a pending attempt there is no verifier to exchange the code with, so nothing is queued
  // and the app is not brought forward.
  EXPECT_EQ(background_.pending(), 0u);
  EXPECT_EQ(os::sim::world().activations(), 0);

  auto waiting = wait(begin());
  // Of these three callbacks, the middle one does the work. The first has no code, and the last
  // arrives while "first" is being exchanged, so it would be tried only after a refusal.
  deep_links_.send("talvoquorl://auth?state=1");
  deep_links_.send("talvoquorl://auth?code=first");
  deep_links_.send("talvoquorl://auth?code=again");
  settle();
  EXPECT_EQ(os::sim::world().activations(), 1);
  EXPECT_EQ(peer_.requests_to("/api/v1/app/token").size(), 1u);
  EXPECT_EQ(texts(), std::vector<std::string>{"token:access-from-code"});
}

TEST_F(LoginTest, ASecondAttemptInterruptsTheFirst) {
  declare_scheme();
  auto first = wait(begin());
  auto second_attempt = begin();
  // Read after the second begin(), so this is the newer attempt's challenge. The check at the end
  // matches it against the verifier sent, which shows that the code was not paired with the
  // interrupted attempt's verifier.
  auto challenge = test::query_value(opened(), "challenge");
  auto second = wait(std::move(second_attempt));
  exec_.run_until_idle();
  EXPECT_EQ(texts(), std::vector<std::string>{kInterrupted});

  deep_links_.send("talvoquorl://auth?code=c2");
  settle();
  EXPECT_EQ(texts(), (std::vector<std::string>{kInterrupted, "token:access-from-code"}));
  EXPECT_EQ(auth::pkce_challenge(peer_.requests_to("/api/v1/app/token")[0].form()["code_verifier"]),
            challenge);
}

TEST_F(LoginTest, ATimeOutWhileTheExchangeRunsDropsItsTokens) {
  declare_scheme();
  auto waiting = wait(begin());
  deep_links_.send("talvoquorl://auth?code=slow");
  exec_.run_until_idle();
  // The exchange is queued but has not run, so the time-out below strikes while the attempt is
  // waiting for its reply.
  ASSERT_EQ(background_.pending(), 1u);
  // Pins the limit to the nanosecond: at 300 s less 1 ns the wait is still open, and at exactly
  // 300 s it ends.
  exec_.advance(300s - 1ns);
  EXPECT_TRUE(results_.empty());
  exec_.advance(1ns);
  EXPECT_EQ(texts(), std::vector<std::string>{kTimedOut});

  settle();  // the exchange finishes after all
  EXPECT_EQ(peer_.requests_to("/api/v1/app/token").size(), 1u);
  // The late tokens add no second result and reach neither the auth state nor the keychain.
  EXPECT_EQ(results_.size(), 1u);
  EXPECT_FALSE(auth_.borrow()->signed_in());
  EXPECT_FALSE(auth::load_refresh());
}

TEST_F(LoginTest, AnOlderAttemptsTimeOutLeavesTheNewerAttemptAlone) {
  declare_scheme();
  auto first = wait(begin());
  deep_links_.send("talvoquorl://auth?code=old");
  exec_.run_until_idle();  // the first attempt is exchanging now
  // The second wait starts at 100 s and so is due at 400 s. The next advance stops at 300 s, where
  // the first one alone runs out, and its end must not clear the newer attempt.
  exec_.advance(100s);
  auto second = wait(begin());
  exec_.advance(200s);  // the first attempt's time-out
  EXPECT_EQ(texts(), std::vector<std::string>{kTimedOut});
  EXPECT_TRUE(auth_.borrow()->login_pending());

  deep_links_.send("talvoquorl://auth?code=new");
  settle();
  EXPECT_EQ(texts(), (std::vector<std::string>{kTimedOut, "token:access-from-code"}));
}

TEST_F(LoginTest, TheReplyWinsOverATimeOutDueAtTheSameMoment) {
  declare_scheme();
  LoginAttempt attempt = begin();
  deep_links_.send("talvoquorl://auth?code=late");
  exec_.run_until_idle();
  // Scheduled before the wait's timer, so it runs first at the same instant.
  exec_.post_after(300s, [this] { background_.run_all(); });
  auto waiting = wait(std::move(attempt));
  // Both the exchange and the time-out fall due in this one advance. The token has to be the
  // single result, with no time-out after it.
  exec_.advance(300s);
  EXPECT_EQ(texts(), std::vector<std::string>{"token:access-from-code"});
}

TEST_F(LoginTest, AFailedExchangeShowsItsDisplayText) {
  declare_scheme();
  // A 500 is a failure of the service and no verdict on the code, so it ends the attempt. The 401
  // and 422 in the tests below leave the sign-in waiting.
  peer_.push_answer("/api/v1/app/token", ApiAnswer::json(500, peers::error_body("database down")));
  auto waiting = wait(begin());
  deep_links_.send("talvoquorl://auth?code=used");
  settle();
  EXPECT_EQ(texts(), std::vector<std::string>{"Network error: database down"});
  EXPECT_FALSE(auth_.borrow()->login_pending());
  EXPECT_FALSE(auth_.borrow()->signed_in());
}

// While the browser sign-in waits, any local user can reach the loopback port with a code of
// their own. The service refuses it; the attempt goes on, and the browser's code still signs in.
TEST_F(LoginTest, ARefusedCodeLeavesTheSignInWaitingForTheBrowsersCode) {
  const std::string browsers_code = "browsers-code-7f3a";
  accept_only(browsers_code);
  auto waiting = wait(begin());
  auto port_text = test::query_value(opened(), "loopback_port");
  ASSERT_TRUE(port_text);
  const auto port = static_cast<std::uint16_t>(std::stoi(*port_text));

  // A guess (401), then a code the service finds malformed (422): each answered like any code.
  EXPECT_EQ(test::request_loopback(port, "GET /auth?code=x HTTP/1.1\r\n\r\n"),
            test::kSignedInResponse);
  settle();
  // A pushed answer serves one request ahead of the route, so the third code is judged by
  // accept_only again.
  peer_.push_answer("/api/v1/app/token",
                    ApiAnswer::json(422, peers::validation_body({"Code already used"})));
  EXPECT_EQ(test::request_loopback(port, "GET /auth?code=y HTTP/1.1\r\n\r\n"),
            test::kSignedInResponse);
  settle();
  EXPECT_TRUE(results_.empty());
  EXPECT_TRUE(auth_.borrow()->login_pending());
  // One line for each refusal, worded the same for 401 and 422 and without the code.
  EXPECT_EQ(logs_.messages_starting_with("the service refused"),
            std::vector<std::string>(2,
                                     "the service refused a sign-in callback's code; the "
                                     "sign-in goes on waiting for the browser's"));

  EXPECT_EQ(test::request_loopback(port, "GET /auth?code=" + browsers_code + " HTTP/1.1\r\n\r\n"),
            test::kSignedInResponse);
  settle();
  EXPECT_EQ(texts(), std::vector<std::string>{"token:access-from-code"});
  auto exchanges = peer_.requests_to("/api/v1/app/token");
  ASSERT_EQ(exchanges.size(), 3u);
  // A refusal has to keep the attempt's verifier. The browser already carries the challenge made
  // from it, so with a new verifier the genuine code would fail as well.
  const std::string verifier = exchanges[0].form()["code_verifier"];
  for (const auto& e : exchanges) EXPECT_EQ(e.form()["code_verifier"], verifier);
  EXPECT_EQ(auth::pkce_challenge(verifier), test::query_value(opened(), "challenge"));
  EXPECT_FALSE(auth_.borrow()->login_pending());

  // The code was accepted: the attempt is over, and so is its listener.
  EXPECT_TRUE(test::eventually([&] { return !test::connect_loopback(port); }));
  expect_no_secret_logged({browsers_code, verifier});
}

// Another user of the machine, who knows the loopback port but not this attempt's challenge,
// hands the listener a code the service gave for a challenge of their own: the exchange with
// this attempt's verifier fails, and the sign-in goes on waiting for the browser's code.
TEST_F(LoginTest, AnotherUsersCodeForAnotherChallengeLeavesTheSignInWaiting) {
  // Needs a second user account to run commands as; where there is none, the test is skipped.
  if (auto reason = test::OtherUser::unavailable()) GTEST_SKIP() << *reason;
  const std::string others_code = "code-for-another-challenge";
  const std::string browsers_code = "browsers-code-9c1d";
  accept_only(browsers_code);
  auto waiting = wait(begin());
  auto port = test::query_value(opened(), "loopback_port");
  ASSERT_TRUE(port);
  // curl discards the page and prints the status alone, so the output is exactly "200". The 20 s
  // cap keeps a listener that does not answer from hanging the test.
  auto sent = test::OtherUser::run({"curl", "--silent", "--max-time", "20", "--output", "/dev/null",
                                    "--write-out", "%{http_code}",
                                    "http://127.0.0.1:" + *port + "/auth?code=" + others_code});
  EXPECT_EQ(sent.output, "200") << "answered like any code";
  // Polls instead of settling once, so the test does not depend on how soon a request from another
  // process shows up on the channel.
  ASSERT_TRUE(test::eventually([&] {
    settle();
    return !peer_.requests_to("/api/v1/app/token").empty();
  }));
  // Lets anything the refusal queued run before the checks that the attempt is still waiting.
  settle();
  EXPECT_TRUE(results_.empty());
  EXPECT_TRUE(auth_.borrow()->login_pending());
  EXPECT_FALSE(auth_.borrow()->signed_in());

  EXPECT_EQ(test::request_loopback(static_cast<std::uint16_t>(std::stoi(*port)),
                                   "GET /auth?code=" + browsers_code + " HTTP/1.1\r\n\r\n"),
            test::kSignedInResponse);
  ASSERT_TRUE(test::eventually([&] {
    settle();
    return !results_.empty();
  }));
  EXPECT_EQ(texts(), std::vector<std::string>{"token:access-from-code"});
  expect_no_secret_logged({others_code, browsers_code});
}

// The browser's code may come while another one is being exchanged: it waits its turn.
TEST_F(LoginTest, ACodeThatComesDuringAnExchangeIsTriedOnceThatOneIsRefused) {
  declare_scheme();
  // Answers the first exchange alone, the one for "guess"; the one for "real" gets the peer's
  // usual tokens.
  peer_.push_answer("/api/v1/app/token", ApiAnswer::json(401, peers::error_body("invalid_grant")));
  auto waiting = wait(begin());
  deep_links_.send("talvoquorl://auth?code=guess");
  deep_links_.send("talvoquorl://auth?code=real");
  // A single round is not enough: "real" is queued for exchange only when the refusal of "guess"
  // has been delivered, and then needs another round to run.
  for (int round = 0; round < 3; ++round) settle();
  EXPECT_EQ(texts(), std::vector<std::string>{"token:access-from-code"});
  auto exchanges = peer_.requests_to("/api/v1/app/token");
  ASSERT_EQ(exchanges.size(), 2u);
  EXPECT_EQ(exchanges[0].form()["code"], "guess");
  EXPECT_EQ(exchanges[1].form()["code"], "real");
}

// A refusal puts back only an attempt that still waits: after its time-out, or once a newer
// attempt or a sign-out came, it ends as before.
TEST_F(LoginTest, ARefusalDoesNotBringBackAnAttemptThatEndedMeanwhile) {
  declare_scheme();
  const std::string refused = "Wrong email or password";
  for (const char* ending : {"time-out", "newer attempt", "sign-out"}) {
    SCOPED_TRACE(ending);
    // The fixture is shared by all three endings, so results from the previous one have to go.
    results_.clear();
    peer_.push_answer("/api/v1/app/token",
                      ApiAnswer::json(401, peers::error_body("invalid_grant")));
    auto waiting = wait(begin());
    deep_links_.send("talvoquorl://auth?code=guess");
    exec_.run_until_idle();
    ASSERT_EQ(background_.pending(), 1u);
    // Declared outside the branches so that the newer wait lives until the checks; inside its
    // branch it would be destroyed before settle().
    LoginWait newer;
    if (std::string_view(ending) == "time-out") {
      exec_.advance(login::kSignInWait);
    } else if (std::string_view(ending) == "newer attempt") {
      newer = wait(begin());
    } else {
      // Clears the auth state directly, without the keychain, config and menu steps of
      // apply_sign_out.
      auth_.borrow_mut()->clear();
    }
    settle();
    // Only the newer attempt may still be pending. If the refusal put the old one back, the other
    // two endings would show a pending sign-in.
    EXPECT_EQ(auth_.borrow()->login_pending(), std::string_view(ending) == "newer attempt");
    if (std::string_view(ending) == "time-out") {
      EXPECT_EQ(texts(), std::vector<std::string>{kTimedOut});
    } else {
      // The exchange was already under way when the attempt was replaced or cleared, so its wait
      // gets the refusal and not the interruption text, which goes to a wait whose exchange had
      // not begun.
      EXPECT_EQ(texts(), std::vector<std::string>{refused});
    }
  }
}

TEST_F(LoginTest, AWaitThatWasDroppedLetsTheExchangeFinishUnseen) {
  declare_scheme();
  {
    // Leaving this scope destroys the wait while its exchange is still queued. The request is sent
    // all the same, but its tokens reach nobody.
    auto waiting = wait(begin());
    deep_links_.send("talvoquorl://auth?code=closed-window");
    exec_.run_until_idle();
  }
  settle();
  EXPECT_TRUE(results_.empty());
  EXPECT_EQ(peer_.requests_to("/api/v1/app/token").size(), 1u);
  EXPECT_FALSE(auth_.borrow()->signed_in());
}

TEST_F(LoginTest, AResponseWithoutEmailOrRefreshTokenStillSignsIn) {
  // Stored beforehand to show that a response without a refresh token leaves the saved one alone
  // instead of erasing it.
  os::sim::keychain().put("talvo-quorl", "refresh_token", "kept");
  auth::TokenResponse response{"tok", std::nullopt, 3600, std::nullopt};
  apply_auth_success(auth_, config_, "", response);
  EXPECT_TRUE(auth_.borrow()->signed_in());
  EXPECT_EQ(auth_.borrow()->email(), "");
  // An account without an address is saved as an empty string, which differs from the missing
  // value that sign-out leaves.
  EXPECT_EQ(config::Config::load().account_email, "");
  EXPECT_EQ(auth::load_refresh(), "kept");
  EXPECT_EQ(menu_, (std::vector<std::optional<std::string>>{std::string()}));
}

TEST_F(LoginTest, SignOutUndoesTheSignInAndCancelsAPendingOne) {
  apply_auth_success(auth_, config_, "a@example.com",
                     auth::TokenResponse{"tok", "refresh", 3600, "a@example.com"});
  declare_scheme();
  // Begins a second attempt while already signed in, so the sign-out has both an account to remove
  // and a pending attempt to cancel.
  auto waiting = wait(begin());
  int refreshed = 0;
  apply_sign_out(auth_, config_, [&] { ++refreshed; });
  // The cancelled wait gets its interruption text through the executor, so without this run there
  // would be no result yet.
  exec_.run_until_idle();

  EXPECT_FALSE(auth::load_refresh());
  EXPECT_EQ(os::sim::keychain().size(), 0u);
  EXPECT_FALSE(auth_.borrow()->signed_in());
  EXPECT_FALSE(auth_.borrow()->access_token());
  // The end-to-end test reaches 2 and 1 with one attempt and one sign-in; the sign-out here raises
  // each counter by one more.
  EXPECT_EQ(auth_.borrow()->revision(), 3u);
  EXPECT_EQ(auth_.borrow()->account_revision(), 2u);
  EXPECT_EQ(config::Config::load().account_email, std::nullopt);
  EXPECT_EQ(menu_.back(), std::nullopt);
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(texts(), std::vector<std::string>{kInterrupted});
}

TEST_F(LoginTest, ABrowserThatCannotStartIsLoggedAndTheWaitGoesOn) {
  declare_scheme();
  os::sim::browser().fail_opens("No such file or directory");
  auto waiting = wait(begin());
  EXPECT_EQ(logs_.messages_starting_with("failed to open browser"),
            std::vector<std::string>{"failed to open browser: No such file or directory"});
  // A failed browser start leaves the attempt and its verifier in place, so a code that arrives by
  // another way still signs in.
  deep_links_.send("talvoquorl://auth?code=typed-by-hand");
  settle();
  EXPECT_EQ(texts(), std::vector<std::string>{"token:access-from-code"});
}

TEST_F(LoginTest, TheProcessForwarderIsInstalledOnce) {
  // The forwarder belongs to the process and keeps its first sender, so the test means something
  // only if nothing was installed before it.
  if (DEEP_LINK_FORWARDER().installed()) GTEST_SKIP() << "installed earlier in this process";
  auto [tx, rx] = base::make_channel<std::string>();
  install_deep_link_forwarder(tx);
  auto [other_tx, other_rx] = base::make_channel<std::string>();
  // The second install has no effect: the URL forwarded below arrives at the first receiver and
  // not at this one.
  install_deep_link_forwarder(other_tx);
  EXPECT_TRUE(DEEP_LINK_FORWARDER().forward("talvoquorl://auth?code=p"));
  EXPECT_EQ(rx.try_recv(), "talvoquorl://auth?code=p");
  EXPECT_FALSE(other_rx.try_recv());
}

}  // namespace
}  // namespace tq::login
