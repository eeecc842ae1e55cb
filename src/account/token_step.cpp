#include "account/token_step.h"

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
  if (superseded == WhenSuperseded::UseCurrent && auth.revision() != ticket.token_revision) {
    if (!same_account) return TokenStep{TokenStep::Kind::AccountChanged, std::nullopt, {}};
    return ready_or_none(auth.valid_access());
  }
  if (const auto* failed = std::get_if<RefreshFailed>(&outcome)) {
    return TokenStep{TokenStep::Kind::Failed, std::nullopt, failed->message};
  }
  return TokenStep{TokenStep::Kind::SignInNeeded, std::nullopt, {}};
}

}  // namespace tq::auth
