// The usage fetch behind the sidebar's plan badge and quota, without the window: the real HTTP
// peer on loopback, the simulated keychain for the token step, virtual time on the main thread
// and the background requests run by hand.

#include "account/usage_fetch.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/keychain.h"
#include "os/sim/world.h"
#include "peers/api_peer.h"
#include "support/log_capture.h"
#include "support/manual_executor.h"
#include "support/temp_home.h"

namespace tq::usage {
namespace {

using peers::ApiAnswer;
using peers::ApiPeer;
using test::LogCapture;

constexpr std::string_view kUsage = "/api/v1/usage";
constexpr std::string_view kToken = "/api/v1/token";

// Keeps the two halves of a fetch apart: background_ performs the blocking request and executor_
// delivers its result, so a test can act between them.
class UsageFetchTest : public testing::Test {
 protected:
  // The members are constructed before this body runs, so the loopback peer already has an origin
  // to put in the environment.
  UsageFetchTest() {
    env_.set("HOME", home_.home().string());
    env_.set("TALVO_API_URL", api_.origin());
  }
  // The callback writes to the fixture, so a fetch must not outlive it; the tests hold theirs in
  // local variables.
  std::unique_ptr<UsageFetch> make_fetch() {
    return std::make_unique<UsageFetch>(
        executor_, background_, auth_,
        [this](const UsageSummary& summary) { got_.push_back(summary); });
  }
  // The default of an hour is long enough for the token to be used as it is, whereas 60 seconds
  // lead to a refresh first.
  void sign_in(std::string token = "token-1", std::int64_t seconds = 3600) {
    auth_.borrow_mut()->sign_in(std::move(token), seconds, "user@example.com");
  }
  void answer(int status, std::string body) {
    api_.push_answer(std::string(kUsage), ApiAnswer::json(status, std::move(body)));
  }
  // The main thread, the blocking requests, the main thread again, until nothing is left.
  void settle() {
    // run_all() returns how many requests it ran. The loop goes on while that is not zero, because
    // handling a result on the main thread may queue another request.
    do {
      executor_.run_until_idle();
    } while (background_.run_all() > 0);
    executor_.run_until_idle();
  }

  // First: the desktop outlives everything the test builds on it.
  os::sim::FreshWorld world_;
  test::TempHome home_;
  test::EnvGuard env_;
  test::ManualExecutor executor_;
  test::ManualBackground background_;
  ApiPeer api_;
  // Token expiry is measured on the executor's virtual clock. executor_ is declared earlier, so it
  // exists before this member and outlives it.
  base::Shared<auth::AuthState> auth_ = base::Shared<auth::AuthState>::make(
      auth::AuthState::from_config(config::Config{}, [this] { return executor_.now(); }));
  std::vector<UsageSummary> got_;
};

TEST_F(UsageFetchTest, TheSummaryComesBackOnTheMainThreadWithTheAccountsToken) {
  sign_in();
  answer(200, R"({"plan":"pro","quota_limit":20000,"words_this_week":12,)"
              R"("dictations_this_week":4})");
  auto fetch = make_fetch();
  fetch->start();
  EXPECT_TRUE(api_.requests_to(kUsage).empty()) << "the request waits for the background";
  // Running the background performs the request but does not deliver it; the callback is reached
  // only through the executor.
  ASSERT_EQ(background_.run_all(), 1u);
  EXPECT_TRUE(got_.empty()) << "the result waits for the main thread";
  executor_.run_until_idle();
  EXPECT_EQ(got_, (std::vector<UsageSummary>{{20000, 12, 4, true}}));
  const auto requests = api_.requests_to(kUsage);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
}

TEST_F(UsageFetchTest, ATokenAboutToExpireIsRefreshedFirst) {
  // With 60 seconds left the token counts as nearly expired, so the stored refresh token is
  // exchanged before the usage request goes out.
  sign_in("nearly-expired", 60);
  auth::store_refresh("refresh-1");
  answer(200, R"({"plan":"free","quota_limit":10000,"words_this_week":12})");
  auto fetch = make_fetch();
  fetch->start();
  settle();
  ASSERT_EQ(api_.requests_to(kToken).size(), 1u);
  EXPECT_EQ(api_.requests_to(kToken)[0].form().at("refresh_token"), "refresh-1");
  const auto requests = api_.requests_to(kUsage);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"),
            "Bearer " + std::string(ApiPeer::kRefreshedAccessToken));
  // The new token is also kept in the shared sign-in state and does not serve this request alone.
  EXPECT_EQ(auth_.borrow()->valid_access(), std::string(ApiPeer::kRefreshedAccessToken));
  // The answer has no dictation count, which reads as 0, and the plan "free" gives false.
  EXPECT_EQ(got_, (std::vector<UsageSummary>{{10000, 12, 0, false}}));
}

TEST_F(UsageFetchTest, SignedOutOrWithoutAnyTokenNothingIsRequestedOrLogged) {
  LogCapture log;
  auto fetch = make_fetch();
  fetch->start();
  settle();
  EXPECT_TRUE(api_.requests().empty()) << "signed out";

  auth_.borrow_mut()->sign_in("", 0, "user@example.com");
  // The account stays signed in but has no usable access token, and this test stores no refresh
  // token, so the fetch ends before any request.
  auth_.borrow_mut()->invalidate_access();
  fetch->start();
  settle();
  EXPECT_TRUE(api_.requests().empty()) << "no token and no refresh token";
  EXPECT_TRUE(got_.empty());
  EXPECT_TRUE(log.messages_starting_with("usage").empty());
}

TEST_F(UsageFetchTest, AFailureIsLoggedAtDebugLevelUnderTheMainWindowsTarget) {
  // The third answer is valid JSON with status 200 but lacks the plan, so it fails in reading. It
  // also shows that the 401 before it does not keep the next fetch from being sent.
  const struct {
    const char* name;
    ApiAnswer answer;
    std::string line;  // exact, or the prefix when the reader's description follows
    bool prefix_only = false;
  } cases[] = {
      {"server error", ApiAnswer::json(500, "{}"), "usage fetch failed: HTTP 500"},
      {"refused token", ApiAnswer::json(401, R"({"error":"expired"})"),
       "usage fetch failed: HTTP 401"},
      {"unreadable", ApiAnswer::json(200, R"({"quota_limit":5})"),
       "usage fetch failed: 解析用量失败：", true},
  };
  sign_in();
  auto fetch = make_fetch();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api_.push_answer(std::string(kUsage), c.answer);
    // A new capture for each case, so that exactly one usage line can be expected.
    LogCapture log;
    fetch->start();
    settle();
    EXPECT_TRUE(got_.empty());
    std::vector<test::CapturedEvent> events;
    // Other parts may log during the fetch, so only messages that begin with "usage" are counted.
    for (auto& e : log.events()) {
      if (e.message.starts_with("usage")) events.push_back(std::move(e));
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Debug);
    EXPECT_EQ(events[0].target, "talvo_quorl_client::main_window");
    if (c.prefix_only) {
      EXPECT_TRUE(events[0].message.starts_with(c.line)) << events[0].message;
    } else {
      EXPECT_EQ(events[0].message, c.line);
    }
  }
}

TEST_F(UsageFetchTest, AResultFromBeforeAnAccountChangeOrAfterTheFetchIsGoneIsDropped) {
  sign_in();
  answer(200, R"({"plan":"pro"})");
  auto fetch = make_fetch();
  fetch->start();
  ASSERT_EQ(background_.run_all(), 1u);
  {
    // The scope ends the mutable borrow before the executor runs and the delivery looks at the
    // sign-in state. By then the request for the first account is finished, but its result is not
    // delivered.
    auto auth = auth_.borrow_mut();
    auth->clear();
    auth->sign_in("token-2", 3600, "other@example.com");
  }
  LogCapture log;
  executor_.run_until_idle();
  EXPECT_TRUE(got_.empty()) << "another account";

  answer(500, "{}");
  fetch->start();
  ASSERT_EQ(background_.run_all(), 1u);
  // Destroyed between the request and its delivery: the queued result must notice that its owner
  // is gone and not call into it.
  fetch.reset();
  executor_.run_until_idle();
  // Both requests did reach the peer, so it is the results that were dropped and not the fetches.
  EXPECT_EQ(api_.requests_to(kUsage).size(), 2u);
  EXPECT_TRUE(got_.empty()) << "the fetch is gone";
  EXPECT_TRUE(log.messages_starting_with("usage").empty()) << "not even the failure is logged";
}

}  // namespace
}  // namespace tq::usage
