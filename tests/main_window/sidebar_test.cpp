/*
 * Runs the sidebar inside the main window against a scripted API peer and checks what it shows
 * about plan, quota and account. A test signs in, queues the usage answer, and only then opens the
 * view, because opening is what starts the fetch. The answer travels through the view's usage
 * record into the badge, figures and bar, which the tests find by widget id. Session, background
 * queue and peer belong to the shared fixture, so requests add up over several views in one test.
 */
#include "account/keychain.h"
#include "kit/box.h"
#include "kit/text.h"
#include "main_window_fixture.h"
#include "os/sim/processes.h"

namespace tq::test {
namespace {

using peers::ApiAnswer;

constexpr std::string_view kUsage = "/api/v1/usage";
constexpr std::string_view kToken = "/api/v1/token";

// Builds the JSON by hand so that a missing limit leaves the field out altogether instead of
// sending null or 0. The plan is inserted unescaped and must not contain quotes.
std::string usage_body(std::string_view plan, std::optional<std::uint64_t> limit,
                       std::uint64_t words) {
  std::string body = "{\"plan\":\"" + std::string(plan) + "\",";
  if (limit) body += "\"quota_limit\":" + std::to_string(*limit) + ",";
  return body + "\"words_this_week\":" + std::to_string(words) + ",\"dictations_this_week\":4}";
}

class Sidebar : public MainWindowTest {
 protected:
  // A text yields its text colour and a box its background, so one helper serves both figures and
  // fill. An unknown id gives a string that equals no colour key, so the comparison fails with a
  // readable message instead of dereferencing null.
  std::string colour_key(std::string_view id) {
    if (auto* t = find_as<kit::Text>(id)) return t->style().color.key;
    if (auto* b = find_as<kit::Box>(id)) return b->style().background.key;
    return "<missing>";
  }
};

TEST_F(Sidebar, QuotaFiguresAndColours) {
  const struct {
    std::uint64_t used, limit;
    const char* figures;
    const char* colour;
    const char* fill;
    double fraction;
  } cases[] = {
      {12345, 10000, "12,345 / 10,000 words", "base.red", "base.red", 1.0},
      {9999, 10000, "9,999 / 10,000 words", "foreground", "primary.background", 0.9999},
      {0, 0, "0 / 0 words", "foreground", "primary.background", 0.0},
  };
  sign_in();
  for (const auto& c : cases) {
    // Queued before open(), and once per pass: each new view makes one fetch of its own, which is
    // why three requests are counted after the loop.
    api_.push_answer(std::string(kUsage),
                     ApiAnswer::json(200, usage_body("free", c.limit, c.used)));
    open();
    ASSERT_TRUE(view().sidebar().usage().has_value()) << c.figures;
    EXPECT_EQ(text_of("plan-badge"), "Free");
    EXPECT_EQ(text_of("quota-figures"), c.figures);
    EXPECT_EQ(colour_key("quota-figures"), c.colour);
    EXPECT_EQ(colour_key("quota-fill"), c.fill);
    QWidget* track = find("quota-track");
    QWidget* fill = find("quota-fill");
    ASSERT_TRUE(track && fill);
    // Widget widths are whole pixels, hence the tolerance of one. It also means that 0.9999 and
    // 1.0 can look alike here; the colours above tell those two cases apart.
    EXPECT_NEAR(fill->width(), track->width() * c.fraction, 1.0) << c.figures;
    close_view();
  }
  const auto requests = api_.requests_to(kUsage);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
}

TEST_F(Sidebar, ProShowsItsBadgeWithoutAQuotaAndFreeWithoutLimitHasNone) {
  sign_in();
  // The answer carries a limit on purpose: the plan, not a missing limit, must hide the quota.
  api_.push_answer(std::string(kUsage), ApiAnswer::json(200, usage_body("pro", 20000, 5)));
  open();
  EXPECT_EQ(text_of("plan-badge"), "Pro");
  EXPECT_EQ(colour_key("plan-badge"), "primary.background");
  EXPECT_FALSE(exists("quota"));
  close_view();

  api_.push_answer(std::string(kUsage), ApiAnswer::json(200, usage_body("free", {}, 5)));
  open();
  EXPECT_EQ(text_of("plan-badge"), "Free");
  EXPECT_FALSE(exists("quota"));

  ASSERT_TRUE(click("plan-badge"));
  const auto launched = os::sim::processes().launched();
  ASSERT_FALSE(launched.empty());
  // The process simulation records the command line, so the test can compare the address opened
  // with the peer's own origin.
  EXPECT_EQ(launched.back(), (os::Argv{"/usr/bin/open", api_.origin()}));
}

TEST_F(Sidebar, AnAccessTokenWithSixtySecondsLeftIsRefreshedFirst) {
  {
    // The braces end the mutable borrow before open(), which lets the view work with the same
    // session.
    auto auth = auth_.borrow_mut();
    auth->sign_in("nearly-expired", 60, "user@example.com");
  }
  auth::store_refresh("refresh-1");
  api_.push_answer(std::string(kUsage), ApiAnswer::json(200, usage_body("free", 10000, 12)));
  open();
  // Sixty seconds of remaining life already count as too little. The stored refresh token is
  // exchanged first, and the one usage request carries the new token, not "nearly-expired".
  ASSERT_EQ(api_.requests_to(kToken).size(), 1u);
  EXPECT_EQ(api_.requests_to(kToken)[0].form().at("refresh_token"), "refresh-1");
  const auto usage = api_.requests_to(kUsage);
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0].header("Authorization"),
            "Bearer " + std::string(peers::ApiPeer::kRefreshedAccessToken));
  // The new token is also kept in the shared session, so later callers need not refresh again.
  EXPECT_EQ(auth_.borrow()->valid_access(), std::string(peers::ApiPeer::kRefreshedAccessToken));
  EXPECT_EQ(text_of("quota-figures"), "12 / 10,000 words");
}

TEST_F(Sidebar, WithoutAStoredRefreshTokenNothingIsRequestedOrLogged) {
  sign_in(/*with_token=*/false);
  LogCapture log;
  open();
  // Checks all requests, not just those for usage: a token request without a refresh token would
  // be pointless too.
  EXPECT_TRUE(api_.requests().empty());
  EXPECT_FALSE(view().sidebar().usage().has_value());
  EXPECT_FALSE(exists("plan-badge"));
  EXPECT_TRUE(log.messages_starting_with("usage").empty());
}

TEST_F(Sidebar, AResultFromBeforeAnAccountChangeIsDropped) {
  sign_in();
  api_.push_answer(std::string(kUsage), ApiAnswer::json(200, usage_body("pro", {}, 1)));
  // Leaves the fetch waiting in the background queue, so the account can change between its start
  // and its result.
  open_pending();
  ASSERT_EQ(background_.pending(), 1u);
  {
    auto auth = auth_.borrow_mut();
    auth->clear();
    auth->sign_in("token-2", 3600, "other@example.com");
  }
  // Now the queued work finishes. The request did go out, but its "pro" answer belongs to the
  // former account and must not show up under the new one.
  settle();
  EXPECT_EQ(api_.requests_to(kUsage).size(), 1u);
  EXPECT_FALSE(view().sidebar().usage().has_value());
  EXPECT_FALSE(exists("plan-badge"));
  // The fetch is made once per view: signing in again does not fetch again.
  view().request_rebuild();
  settle();
  EXPECT_EQ(api_.requests_to(kUsage).size(), 1u);
}

TEST_F(Sidebar, AFailedFetchIsLoggedAtDebugLevelAndKeepsTheSidebar) {
  sign_in();
  api_.push_answer(std::string(kUsage), ApiAnswer::json(500, "{}"));
  LogCapture log;
  open();
  EXPECT_FALSE(view().sidebar().usage().has_value());
  const auto lines = log.messages_starting_with("usage fetch failed: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "usage fetch failed: HTTP 500");
  // The text was matched above without regard to level, so the same line is looked up again among
  // the debug entries.
  bool at_debug = false;
  for (const auto& e : log.at_level(log::Level::Debug)) at_debug |= e.message == lines[0];
  EXPECT_TRUE(at_debug);
}

TEST_F(Sidebar, AccountBox) {
  open();
  EXPECT_EQ(text_of("acct-name"), "Not signed in");
  // Signed out, the avatar takes the first letter of the text shown beside it.
  EXPECT_EQ(text_of("acct-avatar"), "N");
  EXPECT_FALSE(exists("acct-status"));
  EXPECT_FALSE(exists("plan-badge"));
  close_view();

  sign_in();
  open();
  EXPECT_EQ(text_of("acct-name"), "user@example.com");
  EXPECT_EQ(text_of("acct-avatar"), "U");
  EXPECT_EQ(text_of("acct-status"), "Signed in");
}

}  // namespace
}  // namespace tq::test
