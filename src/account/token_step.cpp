/*
 * Gets a background flow its access token, refreshing through the keychain when the captured
 * ticket has none. The slow refresh runs on the background; its outcome is posted back to the
 * executor, where it is checked against the ticket's two revisions, and the resulting step picks
 * the callback. The account state is borrowed in that posted step, not in the background one, so
 * the revisions are what reveal a change made while the refresh ran.
 */
#include "account/token_step.h"

#include <utility>
#include <variant>

namespace tq::auth {

TokenTicket TokenTicket::capture(const AuthState& auth) {
  return TokenTicket{auth.valid_access(), auth.revision(), auth.account_revision()};
}

namespace {

TokenStep ready_or_none(std::optional<std::string> token) {
  if (!token) return TokenStep{TokenStep::Kind::NoToken, std::nullopt, {}};
  return TokenStep{TokenStep::Kind::Ready, std::move(token), {}};
}

}  // namespace

TokenStep adopt_refresh(AuthState& auth, const TokenTicket& ticket, const RefreshOutcome& outcome,
                        WhenSuperseded superseded) {
  const bool same_account = auth.account_revision() == ticket.account_revision;
  if (const auto* fresh = std::get_if<FreshToken>(&outcome)) {
    if (!same_account) return TokenStep{TokenStep::Kind::AccountChanged, std::nullopt, {}};
    if (auth.set_tokens_if_revision(ticket.token_revision, fresh->access_token,
                                    fresh->expires_in)) {
      return ready_or_none(fresh->access_token);
    }
    // Another refresh stored its token first; that one serves this flow too.
    return ready_or_none(auth.valid_access());
  }
  // With UseCurrent a moved token revision outranks the outcome: captured at 4 and now 5, even a
  // RefreshFailed ends as Ready if the token now held is valid, or as NoToken if not.
  if (superseded == WhenSuperseded::UseCurrent && auth.revision() != ticket.token_revision) {
    if (!same_account) return TokenStep{TokenStep::Kind::AccountChanged, std::nullopt, {}};
    return ready_or_none(auth.valid_access());
  }
  if (const auto* failed = std::get_if<RefreshFailed>(&outcome)) {
    return TokenStep{TokenStep::Kind::Failed, std::nullopt, failed->message};
  }
  return TokenStep{TokenStep::Kind::SignInNeeded, std::nullopt, {}};
}

void with_token(base::Executor& executor, base::Background& background,
                base::Shared<AuthState> auth, std::string api_origin, TokenTicket ticket,
                std::weak_ptr<const void> alive, std::function<void(std::string token)> next,
                std::function<void(const RefreshOutcome&)> failed,
                base::http::Transport transport) {
  if (ticket.access) {
    next(*ticket.access);
    return;
  }
  // The executor is captured by reference, so it must outlive the background task.
  background.run([&executor, auth = std::move(auth), api_origin = std::move(api_origin), ticket,
                  alive = std::move(alive), next = std::move(next), failed = std::move(failed),
                  transport = std::move(transport)]() mutable {
    RefreshOutcome outcome = refresh_with_keychain(api_origin, transport);
    executor.post([auth = std::move(auth), ticket, alive = std::move(alive), next = std::move(next),
                   failed = std::move(failed), outcome = std::move(outcome)] {
      // Checked before the adoption, so an expired owner leaves the account state untouched as
      // well.
      if (alive.expired()) return;
      // The default Ignore applies here. The borrow ends with this statement, before a callback
      // runs that may need the account itself.
      const TokenStep step = adopt_refresh(*auth.borrow_mut(), ticket, outcome);
      switch (step.kind) {
        case TokenStep::Kind::Ready:
          next(*step.token);
          return;
        case TokenStep::Kind::SignInNeeded:
        case TokenStep::Kind::Failed:
          if (failed) failed(outcome);
          return;
        case TokenStep::Kind::AccountChanged:
        case TokenStep::Kind::NoToken:
          return;
      }
    });
  });
}

}  // namespace tq::auth
