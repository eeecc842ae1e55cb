/*
 * Gives the development server a browser sign-in with PKCE that asks for no password. The login
 * route checks the request, stores its challenge under a fresh single-use code and at once
 * redirects the browser with that code, either to a loopback port or to the program's own URL
 * scheme. The token route takes the code back out and issues tokens for the test account only if
 * the verifier sent with it hashes to the stored challenge. Both routes share one Grants object,
 * which is all the state there is.
 */
#include "browser_login.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "account/auth.h"

namespace tq::devserver {
namespace {

// A code that is not exchanged within this time is gone, as with a real service.
constexpr auto kCodeLifetime = std::chrono::minutes(10);
constexpr std::uint64_t kExpiresIn = 3600;

// The base64url alphabet. The padding sign "=" is not in it, so a padded challenge is refused;
// is_verifier adds "." and "~" to reach the full set of unreserved characters.
bool is_url_safe(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// A PKCE verifier: 43 to 128 unreserved characters.
bool is_verifier(std::string_view v) {
  if (v.size() < 43 || v.size() > 128) return false;
  for (char c : v) {
    if (!is_url_safe(c) && c != '.' && c != '~') return false;
  }
  return true;
}

// base64url(SHA-256) of a verifier has 43 characters.
bool is_challenge(std::string_view c) {
  if (c.size() != 43) return false;
  for (char ch : c) {
    if (!is_url_safe(ch)) return false;
  }
  return true;
}

// A single-use code: 32 random bytes, base64url, as the program's own verifiers are made.
std::string random_text() { return auth::generate_pkce().verifier; }

// Query values are read as the program writes them: nothing is percent-encoded.
std::map<std::string, std::string> query_of(const std::string& target) {
  std::map<std::string, std::string> out;
  const auto q = target.find('?');
  if (q == std::string::npos) return out;
  std::string_view rest = std::string_view(target).substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    std::string_view part = rest.substr(0, amp);
    const auto eq = part.find('=');
    if (eq != std::string_view::npos) {
      // Only the first "=" splits a part, and emplace keeps the first value of a repeated name:
      // "a=1&a=2&b" gives a = 1 alone, since b has no "=" and is skipped.
      out.emplace(std::string(part.substr(0, eq)), std::string(part.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return out;
}

// Length and digits are checked before the conversion, so strtoul never meets a sign, a space or
// an overflow. "99999" gets that far and fails the range test. Callers get a number, so the
// redirect is built from that and not from the request's text.
std::optional<unsigned> port_of(const std::string& text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const unsigned long port = std::strtoul(text.c_str(), nullptr, 10);
  if (port == 0 || port > 65535) return std::nullopt;
  return static_cast<unsigned>(port);
}

// The message goes into the HTML without escaping, so it has to stay fixed text and must not carry
// anything from the request.
peers::ApiAnswer page(int status, std::string_view message) {
  return peers::ApiAnswer::text(status, "text/html; charset=utf-8",
                                "<html><body style=\"font-family:sans-serif;padding:2em\">" +
                                    std::string(message) + "</body></html>");
}

// The codes handed out and not yet redeemed, each with its challenge and time of issue. Both
// methods hold the mutex for their whole run, since by_code is changed by either route.
struct Grants {
  struct Grant {
    std::string challenge;
    std::chrono::steady_clock::time_point issued;
  };
  std::mutex mutex;
  std::map<std::string, Grant> by_code;

  std::string issue(std::string challenge) {
    std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    // Sweeps out codes nobody came back for, so they don't pile up. This happens only when a new
    // code is issued, which is why take() checks the age again.
    std::erase_if(by_code, [&](const auto& g) { return now - g.second.issued > kCodeLifetime; });
    std::string code = random_text();
    by_code[code] = {std::move(challenge), now};
    return code;
  }

  // The code's challenge; the code is used up by the attempt, whether the verifier fits or not.
  std::optional<std::string> take(const std::string& code) {
    std::lock_guard lock(mutex);
    auto it = by_code.find(code);
    if (it == by_code.end()) return std::nullopt;
    // Moved out first, because erasing the entry would destroy it.
    Grant grant = std::move(it->second);
    by_code.erase(it);
    if (std::chrono::steady_clock::now() - grant.issued > kCodeLifetime) return std::nullopt;
    return grant.challenge;
  }
};

peers::ApiAnswer sign_in_page(Grants& grants, const peers::ApiRequest& request) {
  if (request.method != "GET") return page(405, "method not allowed");
  auto query = query_of(request.target);
  // A missing name yields an empty string, which fails the length test of is_challenge.
  const std::string challenge = query["challenge"];
  if (!is_challenge(challenge)) return page(400, "The sign-in request has no valid challenge.");
  // Tests for presence, so a malformed port is answered with an error instead of falling through
  // to the URL scheme.
  if (query.count("loopback_port")) {
    auto port = port_of(query["loopback_port"]);
    if (!port) return page(400, "The sign-in request has no valid loopback port.");
    return peers::ApiAnswer::redirect(
        302, "http://127.0.0.1:" + std::to_string(*port) + "/auth?code=" + grants.issue(challenge));
  }
  if (query["scheme"] != "talvoquorl") return page(400, "The sign-in request names no way back.");
  return peers::ApiAnswer::redirect(302, "talvoquorl://auth?code=" + grants.issue(challenge));
}

peers::ApiAnswer exchange(Grants& grants, const peers::ApiRequest& request) {
  if (request.method != "POST")
    return peers::ApiAnswer::json(405, peers::error_body("method not allowed"));
  auto form = request.form();
  auto challenge = grants.take(form["code"]);
  const std::string& verifier = form["code_verifier"];
  // The missing challenge is tested first, so it is not dereferenced when empty. An unknown code,
  // an expired one and a wrong verifier all get the same answer.
  if (!challenge || !is_verifier(verifier) || auth::pkce_challenge(verifier) != *challenge) {
    return peers::ApiAnswer::json(401, peers::error_body("invalid code or verifier"));
  }
  return peers::ApiAnswer::json(
      200, peers::token_body("dev-access-" + random_text(), "dev-refresh-" + random_text(),
                             kExpiresIn, std::string(kTestAccountEmail)));
}

}  // namespace

void add_browser_login_routes(peers::ApiPeer& api) {
  // Each handler keeps a share, so the store lives as long as the routes do and a code issued by
  // one is found by the other.
  auto grants = std::make_shared<Grants>();
  api.route("/app/login",
            [grants](const peers::ApiRequest& r) { return sign_in_page(*grants, r); });
  api.route("/api/v1/app/token",
            [grants](const peers::ApiRequest& r) { return exchange(*grants, r); });
}

}  // namespace tq::devserver
