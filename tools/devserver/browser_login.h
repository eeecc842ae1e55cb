#pragma once
// The service side of the browser sign-in, for the development server: the sign-in page
// "/app/login" signs the browser in as the local test account at once and sends it back to the
// program (its loopback port, else the talvoquorl:// scheme) with a one-time code; the token
// path "/api/v1/app/token" gives tokens for that code only with the PKCE verifier of the
// challenge the page was opened with (S256).

#include <string_view>

#include "peers/api_peer.h"

namespace tq::devserver {

inline constexpr std::string_view kTestAccountEmail = "tester@devserver.local";

// Replaces the API peer's own code exchange.
void add_browser_login_routes(peers::ApiPeer& api);

}  // namespace tq::devserver
