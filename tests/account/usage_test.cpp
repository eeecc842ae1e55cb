/*
 * Checks the blocking usage request on its own: fetch() sends one GET with a bearer token to a
 * loopback peer and turns the answer into a summary or a failure text. A status other than success
 * is named by its number, a body that cannot be read gets a fixed prefix and a description, and a
 * missing response gives the client's own text. The tests queue answers in the peer or, where none
 * is queued, rely on its standard one.
 */
#include "account/usage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "peers/api_peer.h"
#include "peers/test_ca.h"

namespace tq::usage {
namespace {

using peers::ApiAnswer;
using peers::ApiPeer;

TEST(Usage, ReadsTheFiguresFromThePeerWithTheBearerToken) {
  ApiPeer peer(ApiPeer::Tls::TrustedCa);
  base::http::Transport transport;
  // The peer's certificate comes from the test authority, so the client must be given that
  // authority for the connection to be accepted.
  transport.extra_ca_pem = peers::TestCa::shared().ca_certificate_pem();
  auto summary = fetch(peer.origin(), "tok-123", transport);
  ASSERT_TRUE(summary.ok()) << summary.error();
  // The fields are limit, words, dictations and whether the plan is pro; no answer was queued, so
  // these are the peer's standard figures.
  EXPECT_EQ(summary.value(), (UsageSummary{20000, 1234, 56, true}));
  auto seen = peer.requests_to("/api/v1/usage");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(seen[0].body, "");
}

TEST(Usage, EveryAnswerBecomesASummaryOrAFailureText) {
  const std::string unreadable = "解析用量失败：";
  // A case with a summary must succeed; one without must fail with the given text.
  struct Case {
    const char* name;
    ApiAnswer answer;
    std::optional<UsageSummary> summary;
    std::string failure;  // exact, or the prefix when it ends in the reader's description
    bool prefix_only = false;
  };
  // The plan must be present, and only the exact text "pro" counts as pro. Missing counts become 0
  // and a missing or null limit becomes none, but a value of the wrong kind or a repeated plan
  // fails the whole answer. The last case shows that the status decides before the body is read.
  const Case cases[] = {
      {"only a pro plan", ApiAnswer::json(200, R"({"plan":"pro"})"),
       UsageSummary{std::nullopt, 0, 0, true}, ""},
      {"capital Pro", ApiAnswer::json(200, R"({"plan":"Pro","quota_limit":5})"),
       UsageSummary{5, 0, 0, false}, ""},
      {"trailing space", ApiAnswer::json(200, R"({"plan":"pro "})"),
       UsageSummary{std::nullopt, 0, 0, false}, ""},
      {"null limit and extras",
       ApiAnswer::json(200, R"({"plan":"free","quota_limit":null,"words_this_week":7,)"
                            R"("dictations_this_week":2,"extra":[1]})"),
       UsageSummary{std::nullopt, 7, 2, false}, ""},
      {"no plan", ApiAnswer::json(200, R"({"quota_limit":5})"), std::nullopt, unreadable, true},
      {"null plan", ApiAnswer::json(200, R"({"plan":null})"), std::nullopt, unreadable, true},
      {"negative count", ApiAnswer::json(200, R"({"plan":"pro","words_this_week":-1})"),
       std::nullopt, unreadable, true},
      {"fractional count", ApiAnswer::json(200, R"({"plan":"pro","dictations_this_week":1.5})"),
       std::nullopt, unreadable, true},
      {"number as text", ApiAnswer::json(200, R"({"plan":"pro","quota_limit":"5"})"), std::nullopt,
       unreadable, true},
      {"duplicate plan", ApiAnswer::json(200, R"({"plan":"pro","plan":"free"})"), std::nullopt,
       unreadable, true},
      {"not json", ApiAnswer::text(200, "text/html", "<p>hi</p>"), std::nullopt, unreadable, true},
      {"401 with a body", ApiAnswer::json(401, R"({"error":"expired"})"), std::nullopt, "HTTP 401"},
      {"500 with a usage body", ApiAnswer::json(500, R"({"plan":"pro"})"), std::nullopt,
       "HTTP 500"},
  };
  ApiPeer peer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.push_answer("/api/v1/usage", c.answer);
    auto got = fetch(peer.origin(), "tok");
    if (c.summary) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(got.value(), *c.summary);
      continue;
    }
    ASSERT_FALSE(got.ok());
    if (c.prefix_only) {
      EXPECT_TRUE(got.error().starts_with(c.failure)) << got.error();
      // The text must be longer than the prefix, so a failure without any description does not
      // pass.
      EXPECT_GT(got.error().size(), c.failure.size());
    } else {
      EXPECT_EQ(got.error(), c.failure);
    }
  }
}

TEST(Usage, NoResponseFailsWithTheClientsText) {
  std::string origin;
  {
    // The peer lives only in this scope. Its origin stays well formed, but nothing answers there
    // any more when fetch() connects.
    ApiPeer gone;
    origin = gone.origin();
  }
  auto got = fetch(origin, "tok");
  ASSERT_FALSE(got.ok());
  EXPECT_FALSE(got.error().empty());
  // Texts that begin with "HTTP " stand for a status that was received, and here there was none.
  EXPECT_FALSE(got.error().starts_with("HTTP "));
}

}  // namespace
}  // namespace tq::usage
