#pragma once
// The account: AuthState, the main thread's picture of who is signed in, the current access token
// and the browser sign-in waiting for its callback; and the token service client that exchanges
// a sign-in's code and renews the access token (blocking, on background threads only).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/executor.h"
#include "base/files.h"
#include "base/http.h"
#include "base/one_shot.h"
#include "base/result.h"
#include "core/config.h"

namespace tq::auth {

inline constexpr std::string_view kTarget = "talvo_quorl_client::auth";

// The token service's answer.
struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  // Seconds, counted from the moment the response is applied.
  std::uint64_t expires_in = 0;
  std::optional<std::string> email;

  bool operator==(const TokenResponse&) const = default;
};

// Why a token request failed.
struct AuthError {
  enum class Kind { InvalidCredentials, ValidationFailed, Network };

  Kind kind = Kind::Network;
  std::vector<std::string> messages;  // ValidationFailed: the server's messages
  std::string message;                // Network: the server's or the client's text

  static AuthError invalid_credentials() { return {Kind::InvalidCredentials, {}, {}}; }
  static AuthError validation_failed(std::vector<std::string> m) {
    return {Kind::ValidationFailed, std::move(m), {}};
  }
  static AuthError network(std::string m) { return {Kind::Network, {}, std::move(m)}; }

  // The text shown to the user, in the interface language current now.
  std::string display() const;

  bool operator==(const AuthError&) const = default;
};

// What a sign-in's exchange sends to the view that waits for it.
using LoginReply = base::Result<TokenResponse, AuthError>;
// Dropping it without sending wakes the waiting view with "no value will come".
using ReplyHandle = base::OneShotSender<LoginReply>;

struct PendingLogin {
  std::string verifier;
  ReplyHandle reply;
  // The attempt's end of its loopback responder's pipe, when it has one: the responder listens
  // while this is open, so it ends when the attempt does (a code accepted, the attempt
  // cancelled or timed out), and not when a code the service refuses has come.
  base::UniqueFd responder;
  std::uint64_t attempt = 0;
};

// Lifetimes beyond this are cut to it before they are added to the clock: a server's
// "expires_in" may be as large as 2^64 - 1 seconds.
inline constexpr std::chrono::seconds kMaxTokenLifetime{100LL * 365 * 24 * 3600};
// A token must be usable for more than this to count as valid.
inline constexpr std::chrono::seconds kValidityMargin{60};

// One per process, shared on the main thread; every method runs there.
class AuthState {
 public:
  using Clock = std::function<base::TimePoint()>;

  // Signed in exactly when the settings hold an account e-mail; no token yet. `clock` is the
  // monotonic clock the expiry is measured on (the steady clock when none is given).
  static AuthState from_config(const config::Config& config, Clock clock = {});

  // A copy of the access token while it is usable for more than 60 seconds.
  std::optional<std::string> valid_access() const;

  // Remembers the sign-in just started, replacing (and so cancelling) one still pending, with
  // its end of the loopback responder's pipe, if any. Returns the attempt's number, by which its
  // time-out finds it again.
  std::uint64_t set_pending_login(std::string verifier, ReplyHandle reply,
                                  base::UniqueFd responder = {});
  // The pending sign-in, when a complete one exists; it is gone from here afterwards.
  std::optional<PendingLogin> take_pending_login();
  // Puts back a sign-in taken for an exchange whose code the service refused, so that the
  // attempt goes on waiting for the right code: only while nothing replaced or cancelled it
  // since it was taken and its view still waits. Otherwise it is handed back, unchanged.
  std::optional<PendingLogin> restore_pending_login(PendingLogin pending);
  // Takes the pending sign-in out only while it is still attempt `attempt`: an older attempt's
  // time-out must not cancel a newer attempt.
  std::optional<PendingLogin> take_pending_login_of(std::uint64_t attempt);

  // Stores a refreshed token unless the token or the account changed since `revision` was read.
  bool set_tokens_if_revision(std::uint64_t revision, std::string access_token,
                              std::uint64_t expires_in);
  // The server refused the token: forget it (and its expiry), which is a token change.
  void invalidate_access();
  // A completed sign-in: a token change, then an account change.
  void sign_in(std::string access_token, std::uint64_t expires_in, std::string email);
  // Sign-out: forgets the account and cancels a pending sign-in.
  void clear();

  bool signed_in() const { return email_.has_value(); }
  const std::optional<std::string>& email() const { return email_; }
  const std::optional<std::string>& access_token() const { return access_token_; }
  const std::optional<base::TimePoint>& expires_at() const { return expires_at_; }
  bool login_pending() const { return pending_verifier_.has_value() && pending_reply_.has_value(); }
  std::uint64_t revision() const { return revision_; }
  std::uint64_t account_revision() const { return account_revision_; }

 private:
  void store_token(std::string access_token, std::uint64_t expires_in);

  Clock clock_;
  std::optional<std::string> access_token_;
  std::optional<base::TimePoint> expires_at_;
  std::optional<std::string> email_;
  std::optional<std::string> pending_verifier_;
  std::optional<ReplyHandle> pending_reply_;
  base::UniqueFd pending_responder_;
  std::uint64_t pending_attempt_ = 0;
  // The attempt taken out last for its exchange, while nothing has replaced or cancelled it.
  std::uint64_t taken_attempt_ = 0;
  std::uint64_t attempts_ = 0;
  std::uint64_t revision_ = 0;
  std::uint64_t account_revision_ = 0;
};

// now + `seconds`, bounded by kMaxTokenLifetime and by what the clock can represent.
base::TimePoint expiry_after(base::TimePoint now, std::uint64_t seconds);

// The PKCE pair (RFC 7636, method S256): 43 base64url characters each, without padding.
struct Pkce {
  std::string verifier;
  std::string challenge;
};

// Reads 32 bytes from "/dev/urandom"; the program stops when it cannot.
Pkce generate_pkce();
// base64url(SHA-256(verifier)) without padding.
std::string pkce_challenge(std::string_view verifier);

// The two token requests: POST with a form body to the API origin, 20 seconds at most.
base::Result<TokenResponse, AuthError> exchange_app_code(
    const std::string& api_origin, const std::string& code, const std::string& verifier,
    const base::http::Transport& transport = {});
base::Result<TokenResponse, AuthError> refresh(const std::string& api_origin,
                                               const std::string& refresh_token,
                                               const base::http::Transport& transport = {});
// The reading both requests share: a response or a transport failure to a result.
base::Result<TokenResponse, AuthError> post_token_form(
    const base::Result<base::http::Response, std::string>& outcome);

// The outcomes of a refresh from the keychain.
struct SignInNeeded {};  // no usable refresh token (none stored, or the service refused it)
struct FreshToken {
  std::string access_token;
  std::uint64_t expires_in = 0;
};
struct RefreshFailed {
  std::string message;  // display text, in the interface language of the moment
};
using RefreshOutcome = std::variant<SignInNeeded, FreshToken, RefreshFailed>;

// Reads the stored refresh token and renews the access token with it. Blocking.
RefreshOutcome refresh_with_keychain(const std::string& api_origin,
                                     const base::http::Transport& transport = {});

}  // namespace tq::auth
