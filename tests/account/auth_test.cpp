/*
 * Checks the sign-in state held in memory, the PKCE pairs and the token requests to the account
 * server. `AuthState` counts token changes in `revision` and account changes in
 * `account_revision`; a refresh notes the revision before its request, and its token is stored
 * only if that number is unchanged. The state tests move a manual clock, while the request tests
 * talk to an `ApiPeer` that gives prepared answers and keeps the requests it received. The last
 * test joins both halves, with the request on a background queue and its result posted back to the
 * executor.
 */
#include "account/auth.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "account/keychain.h"
#include "base/shared.h"
#include "i18n/i18n.h"
#include "os/sim/keychain.h"
#include "os/sim/world.h"
#include "peers/api_peer.h"
#include "support/log_capture.h"
#include "support/manual_executor.h"

namespace tq::auth {
namespace {

using namespace std::chrono_literals;
using peers::ApiAnswer;
using peers::ApiPeer;

config::Config settings_with(std::optional<std::string> email) {
  config::Config c;
  c.account_email = std::move(email);
  return c;
}

class AuthStateTest : public ::testing::Test {
 protected:
  // The state asks this callback for the time, so `exec_.advance` ages a token without any
  // waiting. The callback holds `this`, so a state must not outlive its fixture.
  AuthState fresh(std::optional<std::string> email = std::nullopt) {
    return AuthState::from_config(settings_with(std::move(email)), [this] { return exec_.now(); });
  }
  test::ManualExecutor exec_;
};

// Being signed in follows from the presence of an e-mail, not from a token. After a start from the
// settings the account is known, yet a token still has to be fetched before `valid_access` returns
// one.
TEST_F(AuthStateTest, StartsFromTheSettingsWithoutAToken) {
  AuthState signed_out = fresh();
  EXPECT_FALSE(signed_out.signed_in());
  EXPECT_FALSE(signed_out.valid_access());
  EXPECT_EQ(signed_out.revision(), 0u);
  EXPECT_EQ(signed_out.account_revision(), 0u);

  AuthState signed_in = fresh("a@example.com");
  EXPECT_TRUE(signed_in.signed_in());
  EXPECT_EQ(signed_in.email(), "a@example.com");
  EXPECT_FALSE(signed_in.valid_access());

  EXPECT_TRUE(fresh("").signed_in());  // an empty e-mail still means signed in
}

TEST_F(AuthStateTest, ATokenIsValidOnlyWhileItHasMoreThanSixtySecondsLeft) {
  AuthState state = fresh("a@example.com");
  ASSERT_TRUE(state.set_tokens_if_revision(0, "tok", 3600));
  EXPECT_EQ(state.revision(), 1u);
  EXPECT_EQ(state.valid_access(), "tok");

  // This leaves 60 s and 1 ns of the 3600 s, just above the margin; the next nanosecond reaches
  // the margin and the token stops being valid.
  exec_.advance(3600s - 60s - 1ns);
  EXPECT_EQ(state.valid_access(), "tok");
  exec_.advance(1ns);  // exactly 60 s left
  EXPECT_FALSE(state.valid_access());

  // Tokens this short-lived are still stored, and `access_token` returns them; `valid_access`
  // alone holds them back. 61 is the smallest whole number of seconds that passes.
  for (std::uint64_t short_life : {0u, 1u, 60u}) {
    AuthState s = fresh();
    EXPECT_TRUE(s.set_tokens_if_revision(0, "short", short_life));
    EXPECT_EQ(s.access_token(), "short");
    EXPECT_FALSE(s.valid_access()) << short_life;
  }
  AuthState just = fresh();
  ASSERT_TRUE(just.set_tokens_if_revision(0, "t", 61));
  EXPECT_EQ(just.valid_access(), "t");
}

// The largest 64-bit number of seconds is cut to `kMaxTokenLifetime`, so the expiry lies ahead of
// now instead of wrapping round into the past. That limit still exceeds ten years, since the token
// remains valid after 3650 days.
TEST_F(AuthStateTest, AHugeLifetimeIsBoundedInsteadOfOverflowingTheClock) {
  AuthState state = fresh();
  ASSERT_TRUE(
      state.set_tokens_if_revision(0, "forever", std::numeric_limits<std::uint64_t>::max()));
  ASSERT_TRUE(state.expires_at());
  EXPECT_GT(*state.expires_at(), exec_.now());
  EXPECT_LE(*state.expires_at() - exec_.now(), kMaxTokenLifetime);
  EXPECT_EQ(state.valid_access(), "forever");
  exec_.advance(24h * 365 * 10);
  EXPECT_EQ(state.valid_access(), "forever");

  // Only 5 s are left before the largest time point, so adding 3600 s stops at that maximum.
  EXPECT_EQ(expiry_after(base::TimePoint::max() - 5s, 3600), base::TimePoint::max());
}

TEST_F(AuthStateTest, OnlyTheFirstOfTwoRefreshesFromOneRevisionIsStored) {
  AuthState state = fresh("a@example.com");
  std::uint64_t started_at = state.revision();
  EXPECT_TRUE(state.set_tokens_if_revision(started_at, "first", 3600));
  // The first store raised the revision from 0 to 1, so a second one that still names 0 is refused
  // and changes nothing.
  EXPECT_FALSE(state.set_tokens_if_revision(started_at, "second", 3600));
  EXPECT_EQ(state.valid_access(), "first");
  EXPECT_EQ(state.revision(), started_at + 1);
}

// `clear` counts as a change of both token and account. It raises the revision from 0 to 1, so a
// refresh begun at 0 can no longer put a token back after the sign-out.
TEST_F(AuthStateTest, ARefreshThatOutlivesASignOutIsDropped) {
  AuthState state = fresh("a@example.com");
  std::uint64_t started_at = state.revision();
  state.clear();
  EXPECT_EQ(state.revision(), 1u);
  EXPECT_EQ(state.account_revision(), 1u);
  EXPECT_FALSE(state.set_tokens_if_revision(started_at, "late", 3600));
  EXPECT_FALSE(state.signed_in());
  EXPECT_FALSE(state.access_token());
}

// Invalidating drops the token with its expiry and raises the revision from 1 to 2, so a refresh
// begun at 1 is refused. The account stays signed in, which is why `account_revision` does not
// move.
TEST_F(AuthStateTest, InvalidatingTheTokenIsATokenChange) {
  AuthState state = fresh("a@example.com");
  ASSERT_TRUE(state.set_tokens_if_revision(0, "tok", 3600));
  std::uint64_t refresh_started_at = state.revision();
  state.invalidate_access();
  EXPECT_FALSE(state.access_token());
  EXPECT_FALSE(state.expires_at());
  EXPECT_EQ(state.revision(), 2u);
  EXPECT_EQ(state.account_revision(), 0u);
  EXPECT_TRUE(state.signed_in());
  EXPECT_FALSE(state.set_tokens_if_revision(refresh_started_at, "stale", 3600));
}

TEST_F(AuthStateTest, ASignInIsATokenChangeFollowedByAnAccountChange) {
  AuthState state = fresh();
  state.sign_in("tok", 3600, "new@example.com");
  // One sign-in adds two to the revision, once for the token and once for the account, so code
  // that watches the number must not expect steps of one.
  EXPECT_EQ(state.revision(), 2u);
  EXPECT_EQ(state.account_revision(), 1u);
  EXPECT_EQ(state.email(), "new@example.com");
  EXPECT_EQ(state.valid_access(), "tok");
}

// Where a waiting view's receiver ends up: a value, closed without one, or still waiting.
struct Waiter {
  explicit Waiter(base::OneShotReceiver<LoginReply> r, base::Executor& exec) : rx(std::move(r)) {
    // The callback holds `this`, so a `Waiter` must stay where it is until the callback has run.
    // The constructor body runs after the flags below have been initialised, although `rx` is
    // declared before them.
    rx.on_ready(exec, [this](std::optional<LoginReply> v) {
      woke = true;
      got_value = v.has_value();
    });
  }
  base::OneShotReceiver<LoginReply> rx;
  bool woke = false;
  bool got_value = false;
};

TEST_F(AuthStateTest, ReplacingOrClearingAPendingSignInWakesItsWaiterWithoutAValue) {
  AuthState state = fresh();
  auto [first_tx, first_rx] = base::make_one_shot<LoginReply>();
  Waiter first(std::move(first_rx), exec_);
  state.set_pending_login("v1", std::move(first_tx));
  auto [second_tx, second_rx] = base::make_one_shot<LoginReply>();
  Waiter second(std::move(second_rx), exec_);
  // Storing the second attempt drops the first one's sender, which closes its receiver without a
  // value.
  state.set_pending_login("v2", std::move(second_tx));
  // Callbacks run on the executor, so the flags mean nothing until it has been run.
  exec_.run_until_idle();
  EXPECT_TRUE(first.woke);
  EXPECT_FALSE(first.got_value);
  EXPECT_FALSE(second.woke);
  // A pending sign-in is no token change: replacing one must not cause a running refresh to be
  // refused.
  EXPECT_EQ(state.revision(), 0u);

  state.clear();
  exec_.run_until_idle();
  EXPECT_TRUE(second.woke);
  EXPECT_FALSE(second.got_value);
  EXPECT_FALSE(state.login_pending());
  EXPECT_EQ(state.revision(), 1u);
  EXPECT_EQ(state.account_revision(), 1u);
}

// Taking an attempt moves it out of the state, verifier and sender together, so a repeated
// callback finds nothing to complete.
TEST_F(AuthStateTest, APendingSignInIsHandedOutOnce) {
  AuthState state = fresh();
  auto [tx, rx] = base::make_one_shot<LoginReply>();
  state.set_pending_login("verifier", std::move(tx));
  auto taken = state.take_pending_login();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->verifier, "verifier");
  EXPECT_FALSE(state.take_pending_login());
  EXPECT_FALSE(state.login_pending());
}

// `set_pending_login` returns a number for the attempt. A timer set for the first attempt may fire
// when the second is already waiting; the number it holds no longer matches, so "v2" stays pending
// until it is asked for by its own number.
TEST_F(AuthStateTest, ATimeOutTakesOnlyItsOwnAttempt) {
  AuthState state = fresh();
  auto [tx1, rx1] = base::make_one_shot<LoginReply>();
  std::uint64_t first = state.set_pending_login("v1", std::move(tx1));
  ASSERT_TRUE(state.take_pending_login());  // the first attempt's callback came
  auto [tx2, rx2] = base::make_one_shot<LoginReply>();
  std::uint64_t second = state.set_pending_login("v2", std::move(tx2));
  EXPECT_FALSE(state.take_pending_login_of(first));
  EXPECT_TRUE(state.login_pending());
  auto own = state.take_pending_login_of(second);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->verifier, "v2");
}

TEST(Pkce, ChallengeIsTheBase64UrlSha256OfTheVerifier) {
  // RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, EachPairIsFreshAndUrlSafe) {
  Pkce a = generate_pkce();
  Pkce b = generate_pkce();
  EXPECT_NE(a.verifier, b.verifier);
  for (const Pkce& p : {a, b}) {
    EXPECT_EQ(p.verifier.size(), 43u);
    // A SHA-256 digest has 256 bits, and at 6 bits a character that takes 43 characters without
    // padding.
    EXPECT_EQ(p.challenge.size(), 43u);
    EXPECT_EQ(p.verifier.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(p.challenge, pkce_challenge(p.verifier));
  }
}

class TokenClientTest : public ::testing::Test {
 protected:
  // The expected display texts are in English, so the language is set before each test, whichever
  // one an earlier test chose.
  void SetUp() override { i18n::init("en"); }
  os::sim::FreshWorld world_;
  ApiPeer peer_;
};

TEST_F(TokenClientTest, ExchangeAndRefreshSendTheirFormsWithoutCredentials) {
  auto exchanged = exchange_app_code(peer_.origin(), "c o+de", "ver_ifier-1");
  ASSERT_TRUE(exchanged.ok()) << exchanged.error().display();
  EXPECT_EQ(exchanged.value(),
            (TokenResponse{"access-from-code", "refresh-from-code", 3600, "user@example.com"}));
  auto refreshed = refresh(peer_.origin(), "r/t=1");
  ASSERT_TRUE(refreshed.ok()) << refreshed.error().display();
  EXPECT_EQ(refreshed.value(), (TokenResponse{"access-from-refresh", std::nullopt, 3600, {}}));

  auto code = peer_.requests_to("/api/v1/app/token");
  auto token = peer_.requests_to("/api/v1/token");
  ASSERT_EQ(code.size(), 1u);
  ASSERT_EQ(token.size(), 1u);
  EXPECT_EQ(code[0].method, "POST");
  // In a form body a space becomes "+", so a real plus sign has to be sent as "%2B" or the server
  // would read it as a space.
  EXPECT_EQ(code[0].body, "code=c+o%2Bde&code_verifier=ver_ifier-1");
  EXPECT_EQ(token[0].body, "refresh_token=r%2Ft%3D1");
  for (const auto& r : {code[0], token[0]}) {
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    // The code and the refresh token travel in the body alone.
    EXPECT_FALSE(r.header("Authorization"));
  }
}

// The status decides first. 401 means wrong credentials whatever the body says; 422 keeps the
// strings of an `error` list, so the 7 is dropped and the rest joined with "；". Other failures
// show `error` if it is a string, even an empty one, and otherwise the status, as in "HTTP 503".
TEST_F(TokenClientTest, EveryAnswerBecomesATokenOrAnErrorWithItsDisplayText) {
  const std::string parse_failure = "Network error: Failed to parse response: ";
  struct Case {
    const char* name;
    ApiAnswer answer;
    std::optional<AuthError> error;  // none: a token
    std::string display;             // exact, or the prefix for parse failures
    bool prefix_only = false;
  };
  // With status 200 the body must be one JSON object with a token and a whole, non-negative
  // lifetime; 0 is accepted. 18446744073709551616 is 2 to the power of 64, one more than an
  // unsigned 64-bit number can hold. Unknown members are ignored, but a repeated `access_token` is
  // refused. Bytes that are not UTF-8 get a message of their own instead of the parse failure.
  const Case cases[] = {
      {"minimal token", ApiAnswer::json(200, R"({"access_token":"a","expires_in":3600})"), {}, ""},
      {"nulls and unknown members",
       ApiAnswer::json(200, R"({"access_token":"a","refresh_token":null,"email":null,)"
                            R"("expires_in":0,"plan":"x"})"),
       {},
       ""},
      {"401", ApiAnswer::json(401, R"({"error":["ignored"]})"), AuthError::invalid_credentials(),
       "Wrong email or password"},
      {"422 list", ApiAnswer::json(422, R"({"error":["Code expired",7,"Try again"]})"),
       AuthError::validation_failed({"Code expired", "Try again"}), "Code expired；Try again"},
      {"422 string", ApiAnswer::json(422, R"({"error":"bad"})"), AuthError::validation_failed({}),
       "The submitted information failed validation"},
      {"422 empty body", ApiAnswer::json(422, ""), AuthError::validation_failed({}),
       "The submitted information failed validation"},
      {"500 string", ApiAnswer::json(500, R"({"error":"database down"})"),
       AuthError::network("database down"), "Network error: database down"},
      {"503 html", ApiAnswer::text(503, "text/html", "<html>busy</html>"),
       AuthError::network("HTTP 503"), "Network error: HTTP 503"},
      {"404 empty error", ApiAnswer::json(404, R"({"error":""})"), AuthError::network(""),
       "Network error: "},
      {"400 list", ApiAnswer::json(400, R"({"error":["a"]})"), AuthError::network("HTTP 400"),
       "Network error: HTTP 400"},
      {"fractional lifetime", ApiAnswer::json(200, R"({"access_token":"a","expires_in":1.5})"),
       AuthError::network(""), parse_failure, true},
      {"negative lifetime", ApiAnswer::json(200, R"({"access_token":"a","expires_in":-1})"),
       AuthError::network(""), parse_failure, true},
      {"lifetime too large",
       ApiAnswer::json(200, R"({"access_token":"a","expires_in":18446744073709551616})"),
       AuthError::network(""), parse_failure, true},
      {"no token", ApiAnswer::json(200, R"({"expires_in":3600})"), AuthError::network(""),
       parse_failure, true},
      {"null token", ApiAnswer::json(200, R"({"access_token":null,"expires_in":3600})"),
       AuthError::network(""), parse_failure, true},
      {"duplicate member",
       ApiAnswer::json(200, R"({"access_token":"a","access_token":"b","expires_in":1})"),
       AuthError::network(""), parse_failure, true},
      {"trailing data", ApiAnswer::json(200, R"({"access_token":"a","expires_in":1} x)"),
       AuthError::network(""), parse_failure, true},
      {"not json", ApiAnswer::text(200, "text/html", "<html>hello</html>"), AuthError::network(""),
       parse_failure, true},
      {"not utf-8", ApiAnswer::text(200, "application/json", "{\"access_token\":\"\xFF\"}"),
       AuthError::network("response body is not valid UTF-8"),
       "Network error: response body is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row queues one answer and makes one request, so the answers stay in step with the rows
    // although they share a peer.
    peer_.push_answer("/api/v1/app/token", c.answer);
    auto got = exchange_app_code(peer_.origin(), "code", "verifier");
    if (!c.error) {
      // Rows without an error check only that a token came back, not its values. The streamed text
      // is evaluated only when the check fails, so `error()` is not called on a success.
      EXPECT_TRUE(got.ok()) << got.error().display();
      continue;
    }
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind, c.error->kind);
    // The parser's own wording is left open: such rows compare the kind and the prefix and require
    // some detail after it. The message in their `error` column is not compared.
    if (c.prefix_only) {
      EXPECT_TRUE(got.error().display().starts_with(c.display)) << got.error().display();
      EXPECT_GT(got.error().display().size(), c.display.size());
    } else {
      EXPECT_EQ(got.error(), *c.error);
      EXPECT_EQ(got.error().display(), c.display);
    }
  }
}

// The error keeps its kind and raw message, and `display` builds the sentence at each call. One
// object therefore gives two texts here, with "HTTP 502" untranslated in both.
TEST_F(TokenClientTest, DisplayTextsFollowTheInterfaceLanguageOfTheMoment) {
  AuthError error = AuthError::network("HTTP 502");
  i18n::init("zh-Hans");
  std::string chinese = error.display();
  i18n::init("en");
  EXPECT_EQ(error.display(), "Network error: HTTP 502");
  EXPECT_NE(chinese, error.display());
  EXPECT_NE(chinese.find("HTTP 502"), std::string::npos);
}

TEST_F(TokenClientTest, NoResponseIsANetworkErrorWithTheClientsText) {
  std::string origin;
  {
    // The inner block ends this peer's life before the request, so the address is well formed but
    // nobody answers there.
    ApiPeer gone;
    origin = gone.origin();
  }
  auto refused = exchange_app_code(origin, "c", "v");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, AuthError::Kind::Network);
  EXPECT_FALSE(refused.error().message.empty());

  peer_.push_answer("/api/v1/token", ApiAnswer::silence());
  // The peer never answers the next request, so a short timeout of 300 ms keeps the test from
  // waiting out the usual one.
  base::http::Transport quick;
  quick.timeout = 300ms;
  auto silent = refresh(peer_.origin(), "r", quick);
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error().kind, AuthError::Kind::Network);
  EXPECT_NE(silent.error().message.find("timed out"), std::string::npos);
}

TEST_F(TokenClientTest, RefreshWithKeychainUsesTheStoredTokenAndKeepsIt) {
  // This has to come before a token is stored: with an empty keychain the answer is given without
  // any request to the server.
  EXPECT_TRUE(std::holds_alternative<SignInNeeded>(refresh_with_keychain(peer_.origin())));
  EXPECT_TRUE(peer_.requests().empty());

  store_refresh("stored-refresh");
  peer_.push_answer("/api/v1/token",
                    ApiAnswer::json(200, peers::token_body("fresh", "rotated", 900, "x@y")));
  auto outcome = refresh_with_keychain(peer_.origin());
  ASSERT_TRUE(std::holds_alternative<FreshToken>(outcome));
  EXPECT_EQ(std::get<FreshToken>(outcome).access_token, "fresh");
  EXPECT_EQ(std::get<FreshToken>(outcome).expires_in, 900u);
  EXPECT_EQ(peer_.requests_to("/api/v1/token").back().body, "refresh_token=stored-refresh");
  // The answer carried "rotated" as a new refresh token, yet the keychain still holds the old one.
  // This path does not save a replacement.
  EXPECT_EQ(load_refresh(), "stored-refresh");
}

TEST_F(TokenClientTest, RefreshWithKeychainTurnsARejectedTokenIntoSignInNeeded) {
  store_refresh("stored-refresh");
  peer_.push_answer("/api/v1/token", ApiAnswer::json(401, R"({"error":"expired"})"));
  EXPECT_TRUE(std::holds_alternative<SignInNeeded>(refresh_with_keychain(peer_.origin())));

  // A server fault is reported as a failure, not as a need to sign in again. The second call does
  // reach the server, which shows that the 401 left the stored token in the keychain.
  peer_.push_answer("/api/v1/token", ApiAnswer::json(500, R"({"error":"boom"})"));
  auto failed = refresh_with_keychain(peer_.origin());
  ASSERT_TRUE(std::holds_alternative<RefreshFailed>(failed));
  EXPECT_EQ(std::get<RefreshFailed>(failed).message, "Network error: boom");
}

// The caller's side of a refresh: revision read on the main thread, the blocking request in
// the background, the result stored only if nothing changed meanwhile.
TEST_F(TokenClientTest, ARefreshFromTheStoredTokenIsAppliedOnTheMainThread) {
  test::ManualExecutor exec;
  test::ManualBackground background;
  test::LogCapture logs;
  auto auth = base::Shared<AuthState>::make(
      AuthState::from_config(settings_with("a@example.com"), [&] { return exec.now(); }));
  store_refresh("stored-refresh");

  auto refresh_in_background = [&] {
    // The revision has to be read here, before the request is queued; read later, it would already
    // include a sign-out made in between, and the old result would be accepted.
    std::uint64_t started_at = auth.borrow()->revision();
    std::string origin = peer_.origin();
    // The task holds a weak handle, so a running refresh does not keep the state alive. `exec` is
    // captured by reference and must outlive the task, which holds here as it is declared before
    // `background`.
    background.run([&exec, weak = auth.weak(), started_at, origin] {
      auto outcome = refresh_with_keychain(origin);
      // The state is not touched in the background task; the outcome is copied into a second task
      // that the executor runs.
      exec.post([weak, started_at, outcome] {
        auto owner = weak.lock();
        if (!owner || !std::holds_alternative<FreshToken>(outcome)) return;
        // A refused store is an expected outcome, not an error, so the result of the call is
        // discarded.
        const auto& fresh = std::get<FreshToken>(outcome);
        (void)owner->borrow_mut()->set_tokens_if_revision(started_at, fresh.access_token,
                                                          fresh.expires_in);
      });
    });
  };

  refresh_in_background();
  // Nothing is applied until both queues have run: `background` makes the request, then `exec`
  // stores the token.
  EXPECT_FALSE(auth.borrow()->valid_access());
  background.run_all();
  exec.run_until_idle();
  EXPECT_EQ(auth.borrow()->valid_access(), "access-from-refresh");

  refresh_in_background();
  // The refresh noted revision 1, left by the first round, and `clear` raises it to 2. The request
  // itself still succeeds, but its token is refused.
  auth.borrow_mut()->clear();  // a sign-out while the refresh runs
  background.run_all();
  exec.run_until_idle();
  EXPECT_FALSE(auth.borrow()->access_token());

  // The captured events cover both rounds. Neither the refresh token nor the access token may
  // appear in a message, since logs can be kept and passed on.
  for (const auto& e : logs.events()) {
    EXPECT_EQ(e.message.find("stored-refresh"), std::string::npos);
    EXPECT_EQ(e.message.find("access-from-refresh"), std::string::npos);
  }
}

}  // namespace
}  // namespace tq::auth
