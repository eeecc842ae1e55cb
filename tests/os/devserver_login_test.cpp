/*
 * Plays the browser against the development server's sign-in page and exchanges the codes that
 * page hands out. Requests go over a plain loopback socket, so a test sees each redirect itself
 * and decides whether to follow it. The early tests cover the redirect, the exchange of a code and
 * the refusal of malformed requests. The last one joins the steps: the program opens the page, its
 * own listener receives the redirect, and the code with the stored verifier gives tokens.
 */
#include "browser_login.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "account/auth.h"
#include "account/login.h"
#include "base/files.h"
#include "base/shared.h"
#include "core/config.h"
#include "os/sim/browser.h"
#include "os/sim/bundle.h"
#include "os/sim/world.h"
#include "support/manual_executor.h"

namespace tq::devserver {
namespace {

// Status stays 0 when connecting or sending fails or the answer is not HTTP/1.1, so a failed
// request can't pass for one of the statuses the tests expect.
struct Reply {
  int status = 0;
  std::string location;
  std::string body;
};

// One GET as a browser sends it, without following the answer's redirect.
Reply get(std::uint16_t port, const std::string& target) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  // The read loop below ends only when the peer closes or an error comes, so the request asks for
  // the connection to be closed after the answer.
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\n\r\n";
  // With MSG_NOSIGNAL a peer that has already gone gives an error here instead of a SIGPIPE that
  // would end the whole test process.
  if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) < 0) return {};
  std::string data;
  char buf[4096];
  for (long n; (n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0;) data.append(buf, n);
  Reply reply;
  // The prefix is nine characters long, so the three digits of "HTTP/1.1 302" start at index 9.
  if (data.rfind("HTTP/1.1 ", 0) == 0) reply.status = std::stoi(data.substr(9, 3));
  const auto head_end = data.find("\r\n\r\n");
  // Without a blank line head_end is npos: the head is then all the data, and the body stays
  // empty.
  const std::string head = data.substr(0, head_end);
  if (auto at = head.find("\r\nLocation: "); at != std::string::npos) {
    // 12 is the length of the searched text, line break included. If Location is the last header,
    // no line break follows it in the head; the second find gives npos and substr simply runs to
    // the end.
    const auto start = at + 12;
    reply.location = head.substr(start, head.find("\r\n", start) - start);
  }
  if (head_end != std::string::npos) reply.body = data.substr(head_end + 4);
  return reply;
}

// Takes everything after "code=", so the code has to be the last parameter. A location without one
// gives an empty string.
std::string code_in(const std::string& location) {
  const auto at = location.find("code=");
  return at == std::string::npos ? std::string() : location.substr(at + 5);
}

class DevserverLogin : public ::testing::Test {
 protected:
  // The routes are in place before a test sends its first request, and since each test gets a
  // fixture of its own, no code carries over from one to the next.
  DevserverLogin() { add_browser_login_routes(api_); }

  // The sign-in page's answer for a program that listens on `port`.
  std::string code_for(const std::string& challenge, std::uint16_t port = 41234) {
    // Nothing has to listen on the given port, because the redirect is read and not followed.
    Reply r = get(api_.port(), "/app/login?challenge=" + challenge +
                                   "&scheme=talvoquorl&loopback_port=" + std::to_string(port));
    EXPECT_EQ(r.status, 302);
    return code_in(r.location);
  }

  peers::ApiPeer api_;
};

TEST_F(DevserverLogin, TheSignInPageSendsTheBrowserBackToTheProgramWithACode) {
  const auth::Pkce pkce = auth::generate_pkce();
  Reply loopback = get(api_.port(), "/app/login?challenge=" + pkce.challenge +
                                        "&scheme=talvoquorl&loopback_port=41234");
  EXPECT_EQ(loopback.status, 302);
  // Searching backwards from position 0 can match only there, which makes this a test for the
  // prefix.
  EXPECT_EQ(loopback.location.rfind("http://127.0.0.1:41234/auth?code=", 0), 0u)
      << loopback.location;
  // The program's own reading of what its loopback listener forwards finds the code.
  const std::string query = loopback.location.substr(loopback.location.find('?') + 1);
  EXPECT_EQ(login::parse_auth_callback("talvoquorl://auth?" + query), code_in(loopback.location));

  Reply scheme = get(api_.port(), "/app/login?challenge=" + pkce.challenge + "&scheme=talvoquorl");
  EXPECT_EQ(scheme.status, 302);
  EXPECT_EQ(scheme.location.rfind("talvoquorl://auth?code=", 0), 0u) << scheme.location;
  // Both requests carry the same challenge, yet each must get a code of its own.
  EXPECT_NE(code_in(scheme.location), code_in(loopback.location));
}

TEST_F(DevserverLogin, ACodeIsExchangedOnceAndOnlyWithItsVerifier) {
  const auth::Pkce pkce = auth::generate_pkce();
  const std::string code = code_for(pkce.challenge);
  auto tokens = auth::exchange_app_code(api_.origin(), code, pkce.verifier);
  ASSERT_TRUE(tokens.ok());
  EXPECT_EQ(tokens.value().email, std::string(kTestAccountEmail));
  EXPECT_FALSE(tokens.value().access_token.empty());
  EXPECT_TRUE(tokens.value().refresh_token.has_value());
  EXPECT_GT(tokens.value().expires_in, 0u);

  auto again = auth::exchange_app_code(api_.origin(), code, pkce.verifier);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, auth::AuthError::Kind::InvalidCredentials);

  // A wrong verifier uses the code up: the right one cannot follow it.
  const auth::Pkce other = auth::generate_pkce();
  const std::string second = code_for(pkce.challenge);
  auto wrong = auth::exchange_app_code(api_.origin(), second, other.verifier);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().kind, auth::AuthError::Kind::InvalidCredentials);
  EXPECT_FALSE(auth::exchange_app_code(api_.origin(), second, pkce.verifier).ok());

  // The last of these is the challenge that codes were issued for: knowing it doesn't make it a
  // code.
  for (const std::string& bad : {std::string(), std::string("made-up-code"), pkce.challenge}) {
    SCOPED_TRACE(bad);
    auto refused = auth::exchange_app_code(api_.origin(), bad, pkce.verifier);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, auth::AuthError::Kind::InvalidCredentials);
  }
  // The challenge itself is no verifier.
  const std::string third = code_for(pkce.challenge);
  EXPECT_FALSE(auth::exchange_app_code(api_.origin(), third, pkce.challenge).ok());
}

TEST_F(DevserverLogin, MalformedSignInRequestsGiveNoCode) {
  const std::string challenge = auth::generate_pkce().challenge;
  // Beside the bare path, each target spoils one thing. The percent sign takes the place of the
  // challenge's characters from the 43rd on, with no hex digits after it; 0 and 65536 lie just
  // outside the valid ports; "4x" would pass as 4 if only its leading digits were read.
  const std::vector<std::string> targets = {
      "/app/login",
      "/app/login?scheme=talvoquorl&loopback_port=41234",
      "/app/login?challenge=short&scheme=talvoquorl",
      "/app/login?challenge=" + challenge.substr(0, 42) + "%&scheme=talvoquorl",
      "/app/login?challenge=" + challenge + "&scheme=talvoquorl&loopback_port=0",
      "/app/login?challenge=" + challenge + "&scheme=talvoquorl&loopback_port=65536",
      "/app/login?challenge=" + challenge + "&scheme=talvoquorl&loopback_port=4x",
      "/app/login?challenge=" + challenge + "&scheme=other",
      "/app/login?challenge=" + challenge,
  };
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    Reply r = get(api_.port(), target);
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(r.location.empty());
  }
}

// The whole road of the running program on Linux: its bundle declares no URL scheme, so the
// sign-in page is told a loopback port; the browser follows the page's redirect to the
// program's listener, which hands the callback on; the code and the attempt's verifier give
// the test account's tokens.
TEST_F(DevserverLogin, TheProgramsLoopbackListenerCompletesTheSignIn) {
  os::sim::FreshWorld world;
  test::ManualExecutor executor;
  auto auth = base::Shared<auth::AuthState>::make(auth::AuthState::from_config(config::Config{}));
  auto [sender, receiver] = base::make_channel<std::string>();
  login::LoopbackOptions options;
  options.forwarder = std::make_shared<login::DeepLinkForwarder>();
  // The sender is installed before the attempt begins, so a callback has somewhere to go as soon
  // as the listener can receive one.
  options.forwarder->install(sender);

  login::LoginAttempt attempt = login::begin_app_login(api_.origin(), auth, options);
  auto opened = os::sim::browser().last_opened();
  ASSERT_TRUE(opened.has_value());
  const auto port_at = opened->find("&loopback_port=");
  ASSERT_NE(port_at, std::string::npos) << *opened;
  // Cutting off the origin leaves the path and query, the form get() expects.
  const std::string target = opened->substr(api_.origin().size());

  Reply page = get(api_.port(), target);
  ASSERT_EQ(page.status, 302);
  // "&loopback_port=" has 15 characters. The rest of the address is taken as the port, so this
  // parameter must come last for the prefix to match.
  const std::string prefix = "http://127.0.0.1:" + opened->substr(port_at + 15) + "/auth?";
  ASSERT_EQ(page.location.rfind(prefix, 0), 0u) << page.location;
  const auto listener_port = static_cast<std::uint16_t>(std::stoi(opened->substr(port_at + 15)));
  Reply signed_in = get(listener_port, page.location.substr(page.location.find("/auth?")));
  EXPECT_EQ(signed_in.status, 200);
  EXPECT_NE(signed_in.body.find("Signed in"), std::string::npos);

  // try_recv does not wait: the listener must have passed the callback on by the time its answer
  // has been read.
  auto callback = receiver.try_recv();
  ASSERT_TRUE(callback.has_value());
  auto code = login::parse_auth_callback(*callback);
  ASSERT_TRUE(code.has_value());
  // The verifier was made inside begin_app_login and is kept in the shared state; without it the
  // code could not be exchanged.
  auto pending = auth.borrow_mut()->take_pending_login();
  ASSERT_TRUE(pending.has_value());
  auto tokens = auth::exchange_app_code(api_.origin(), *code, pending->verifier);
  ASSERT_TRUE(tokens.ok());
  EXPECT_EQ(tokens.value().email, std::string(kTestAccountEmail));
}

}  // namespace
}  // namespace tq::devserver
