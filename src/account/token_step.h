#pragma once
// The token step every background flow of the signed-in user shares: capture the account and
// token revisions (and the token, when it is still usable), refresh when there is none, and adopt
// the refresh's outcome only while the account and the token revision are still the ones
// captured, so that a refresh never overwrites a newer token nor serves another account.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/auth.h"
#include "base/background.h"
#include "base/executor.h"
#include "base/http.h"
#include "base/shared.h"

namespace tq::auth {

// What a flow reads from the account before it may need a refresh.
struct TokenTicket {
  std::optional<std::string> access;  // usable for more than 60 seconds, else none
  std::uint64_t token_revision = 0;
  std::uint64_t account_revision = 0;

  static TokenTicket capture(const AuthState& auth);
};

// Whether a refresh that brought no tokens may use the token another refresh stored meanwhile.
enum class WhenSuperseded : std::uint8_t {
  UseCurrent,  // a take waiting for its start takes whatever token is valid now
  Ignore,      // the outcome stands as it came
};

struct TokenStep {
  enum class Kind : std::uint8_t {
    Ready,           // `token` is usable: this refresh's, or one stored meanwhile
    AccountChanged,  // another account signed in or out meanwhile
    NoToken,         // the account is the same, but no usable token is left
    SignInNeeded,    // no refresh token is stored, or the service refused it
    Failed,          // the refresh failed; `message` says why
  };

  Kind kind = Kind::NoToken;
  std::optional<std::string> token;
  std::string message;

  bool operator==(const TokenStep&) const = default;
};

// Adopts `outcome` of a refresh started with `ticket`. New tokens are stored only while the
// token revision is still the captured one; when it moved, the token now held is used instead.
TokenStep adopt_refresh(AuthState& auth, const TokenTicket& ticket, const RefreshOutcome& outcome,
                        WhenSuperseded superseded = WhenSuperseded::Ignore);

// A background flow's token step, started on the main thread: `next` at once with the ticket's
// usable token; otherwise the refresh through the keychain on `background`, its outcome adopted
// on `executor`, then `next` with the token, or `failed` with the outcome where a sign-in is
// needed or the refresh failed. The quiet ends (another account meanwhile, no token left,
// `alive` expired) call nothing.
void with_token(base::Executor& executor, base::Background& background,
                base::Shared<AuthState> auth, std::string api_origin, TokenTicket ticket,
                std::weak_ptr<const void> alive, std::function<void(std::string token)> next,
                std::function<void(const RefreshOutcome&)> failed,
                base::http::Transport transport = {});

}  // namespace tq::auth
