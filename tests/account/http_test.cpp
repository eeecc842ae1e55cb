#include "base/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "peers/api_peer.h"
#include "peers/test_ca.h"

namespace tq::base::http {
namespace {

using peers::ApiAnswer;
using peers::ApiPeer;
using namespace std::chrono_literals;

Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

Transport trusting_test_ca() {
  Transport t;
  t.extra_ca_pem = peers::TestCa::shared().ca_certificate_pem();
  return t;
}

TEST(HttpClient, PostsTheBodyWithItsContentTypeAndTheGivenHeaders) {
  ApiPeer peer;
  peer.route("/echo", [](const peers::ApiRequest&) { return ApiAnswer::json(200, "{}"); });
  Request r;
  r.method = Method::Post;
  r.url = peer.origin() + "/echo";
  r.body = "a=1&b=x+y";
  r.content_type = "application/x-www-form-urlencoded";
  r.headers.push_back({"X-Probe", "yes"});
  auto response = send(r);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response.value().status, 200);
  auto seen = peer.requests_to("/echo");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, "a=1&b=x+y");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].header("X-Probe"), "yes");
  EXPECT_FALSE(seen[0].header("Authorization"));
}

TEST(HttpClient, DeliversAFailureStatusWithItsBody) {
  ApiPeer peer;
  peer.push_answer("/x", ApiAnswer::text(503, "text/html", "<h1>down</h1>"));
  auto response = send(get(peer.origin() + "/x"));
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response.value().status, 503);
  EXPECT_EQ(response.value().text().value_or(""), "<h1>down</h1>");
}

TEST(HttpClient, ABodyOverTheCapOrNotUtf8CannotBeReadAsText) {
  ApiPeer peer;
  peer.push_answer("/big", ApiAnswer::json(200, std::string(4096, 'a')));
  peer.push_answer("/latin1", ApiAnswer::text(200, "text/plain", "caf\xE9"));
  Request big = get(peer.origin() + "/big");
  big.max_body_bytes = 1024;
  auto capped = send(big);
  ASSERT_TRUE(capped.ok()) << capped.error();
  EXPECT_EQ(capped.value().status, 200);
  ASSERT_FALSE(capped.value().text().ok());
  EXPECT_EQ(capped.value().text().error(), "response body exceeds 1024 bytes");

  auto latin1 = send(get(peer.origin() + "/latin1"));
  ASSERT_TRUE(latin1.ok()) << latin1.error();
  EXPECT_FALSE(latin1.value().text().ok());
}

TEST(HttpClient, TransportFailuresAreDescribed) {
  std::string origin;
  {
    ApiPeer gone;
    origin = gone.origin();
  }
  auto refused = send(get(origin + "/x"));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("onnect"), std::string::npos) << refused.error();

  // Before the peer, so that the peer's end (which lets its held requests go) comes first.
  std::future<base::Result<Response, std::string>> patient;
  ApiPeer silent;
  silent.push_answer("/x", ApiAnswer::silence());
  silent.push_answer("/x", ApiAnswer::silence());
  // Beside it the same request with half the default limit, far longer than 300 ms: the short
  // one must give up while that one still waits, so its own limit, not the default, ended it.
  Request patient_request = get(silent.origin() + "/x");
  patient_request.transport.timeout = Request{}.transport.timeout / 2;
  patient = std::async(std::launch::async, [patient_request] { return send(patient_request); });
  Request slow = get(silent.origin() + "/x");
  slow.transport.timeout = 300ms;
  auto timed_out = send(slow);
  ASSERT_FALSE(timed_out.ok());
  EXPECT_NE(timed_out.error().find("timed out"), std::string::npos) << timed_out.error();
  EXPECT_EQ(patient.wait_for(0s), std::future_status::timeout) << "the default limit ended first";
}

// The time-out on a clock of the test's own, which stands still unless the redirecting hop's
// answer moves it: each hop hands the library exactly what is left of the request's limit, and
// the request gives up at its limit as it measures it, without a hop once nothing is left. A
// silent peer holds every connection open, so only the limit a hop was handed ends it: the real
// time the request took, on the test's own steady clock from before the call, is never less than
// that limit. The library's own "after N ms" is not that measure: it counts from a moment later
// than its limit's start and in whole milliseconds, so it can read one short of the limit.
TEST(HttpClient, EachHopIsHandedWhatIsLeftOfTheLimitAndTheRequestGivesUpAtIt) {
  // The default limit leaves the redirecting hop, which the peer answers at once, all the time
  // it could need; the redirect takes what it moves the clock by.
  const long long kDefault = Request{}.transport.timeout.count();
  struct Case {
    const char* name;
    long long limit_ms;
    std::optional<long long> redirect_moves_ms;  // none: the first hop is the silent one
    std::vector<long long> hop_limits_ms;
  };
  const Case cases[] = {
      {"a silent first hop", 300, std::nullopt, {300}},
      {"a redirect, then silence", kDefault, kDefault - 200, {kDefault, 200}},
      {"a redirect 1 ms before the limit", kDefault, kDefault - 1, {kDefault, 1}},
      {"a redirect at the limit", kDefault, kDefault, {kDefault}},
      {"a redirect past the limit", kDefault, kDefault + 150, {kDefault}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<long long> now_ms{0};
    ApiPeer peer;
    peer.route("/silent", [](const peers::ApiRequest&) { return ApiAnswer::silence(); });
    peer.route("/start", [&](const peers::ApiRequest&) {
      now_ms += c.redirect_moves_ms.value_or(0);
      return ApiAnswer::redirect(302, "/silent");
    });
    Request r = get(peer.origin() + (c.redirect_moves_ms ? "/start" : "/silent"));
    r.transport.timeout = std::chrono::milliseconds(c.limit_ms);
    r.transport.clock = [&] {
      return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(now_ms.load());
    };
    std::vector<long long> hop_limits_ms;
    r.transport.on_hop_limit = [&](std::chrono::milliseconds left) {
      hop_limits_ms.push_back(left.count());
    };
    const auto started = std::chrono::steady_clock::now();
    auto failed = send(r);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(hop_limits_ms, c.hop_limits_ms);
    const std::string& error = failed.error();
    const bool silent_hop_made = hop_limits_ms.size() == (c.redirect_moves_ms ? 2u : 1u);
    if (!silent_hop_made) {
      EXPECT_EQ(error, "operation timed out");
      EXPECT_TRUE(peer.requests_to("/silent").empty());
      continue;
    }
    // The library's own word: a time-out after so many milliseconds, whichever phase it was in.
    EXPECT_TRUE(std::regex_search(error, std::regex("[Tt]ime(d out|out)"))) << error;
    EXPECT_TRUE(std::regex_search(error, std::regex(" after [0-9]+ m"))) << error;
    EXPECT_GE(took, std::chrono::milliseconds(c.hop_limits_ms.back())) << error;
  }
}

TEST(HttpClient, TrustsTheTestAuthorityOnlyWhenToldAndNeverASelfSignedPeer) {
  ApiPeer trusted(ApiPeer::Tls::TrustedCa);
  Request with_ca = get(trusted.origin() + "/api/v1/usage");
  with_ca.transport = trusting_test_ca();
  auto ok = send(with_ca);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok.value().status, 200);

  auto system_store_only = send(get(trusted.origin() + "/api/v1/usage"));
  EXPECT_FALSE(system_store_only.ok());

  ApiPeer impostor(ApiPeer::Tls::SelfSigned);
  Request to_impostor = get(impostor.origin() + "/api/v1/usage");
  to_impostor.transport = trusting_test_ca();
  auto refused = send(to_impostor);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(impostor.requests().empty());
  EXPECT_TRUE(impostor.wait_for_tls_failures(1, 5s));
}

TEST(HttpClient, FollowsARedirectWithinTheOriginAsAGetWithoutBodyOrCredentials) {
  ApiPeer peer;
  peer.push_answer("/start", ApiAnswer::redirect(307, "/moved?x=1"));
  peer.route("/moved", [](const peers::ApiRequest&) { return ApiAnswer::json(200, "\"here\""); });
  Request r;
  r.method = Method::Post;
  r.url = peer.origin() + "/start";
  r.body = "refresh_token=secret";
  r.content_type = "application/x-www-form-urlencoded";
  r.headers = {{"Authorization", "Bearer secret"}, {"X-Probe", "kept"}};
  auto response = send(r);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response.value().status, 200);
  EXPECT_EQ(response.value().body, "\"here\"");
  auto moved = peer.requests_to("/moved");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].method, "GET");
  EXPECT_EQ(moved[0].target, "/moved?x=1");
  EXPECT_EQ(moved[0].body, "");
  EXPECT_FALSE(moved[0].header("Authorization"));
  EXPECT_EQ(moved[0].header("X-Probe"), "kept");
}

TEST(HttpClient, FollowsNoRedirectToAnotherOriginOrDownToHttp) {
  ApiPeer elsewhere;
  ApiPeer peer;
  ApiPeer tls(ApiPeer::Tls::TrustedCa);
  peer.push_answer("/start", ApiAnswer::redirect(302, elsewhere.origin() + "/steal"));
  tls.push_answer("/start", ApiAnswer::redirect(301, elsewhere.origin() + "/steal"));

  Request off_origin = get(peer.origin() + "/start");
  off_origin.headers = {{"Authorization", "Bearer secret"}};
  auto first = send(off_origin);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value().status, 302);

  Request downgrade = get(tls.origin() + "/start");
  downgrade.transport = trusting_test_ca();
  auto second = send(downgrade);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second.value().status, 301);

  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(HttpClient, StopsAfterFiveRedirects) {
  ApiPeer peer;
  peer.route("/loop", [](const peers::ApiRequest&) { return ApiAnswer::redirect(302, "/loop"); });
  auto response = send(get(peer.origin() + "/loop"));
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error(), "maximum (5) redirects followed");
  EXPECT_EQ(peer.requests().size(), 6u);
}

TEST(HttpClient, RefusesHeadersThatWouldSmuggleLines) {
  ApiPeer peer;
  Request r = get(peer.origin() + "/api/v1/usage");
  r.headers = {{"Authorization", "Bearer a\r\nX-Evil: 1"}};
  auto response = send(r);
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(peer.requests().empty());
}

TEST(HttpClient, ComparesOriginsBySchemeHostAndPort) {
  EXPECT_TRUE(same_origin("https://api.example.com/a", "https://API.example.com:443/b?c"));
  EXPECT_FALSE(same_origin("https://api.example.com/a", "http://api.example.com/a"));
  EXPECT_FALSE(same_origin("http://127.0.0.1:80/a", "http://127.0.0.1:81/a"));
  EXPECT_FALSE(same_origin("https://api.example.com/", "https://api.example.com.evil/"));
  EXPECT_FALSE(same_origin("not a url", "not a url"));
}

}  // namespace
}  // namespace tq::base::http
