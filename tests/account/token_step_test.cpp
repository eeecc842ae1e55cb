#include "account/token_step.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/manual_executor.h"

namespace tq::auth {
namespace {

using namespace std::chrono_literals;
using Kind = TokenStep::Kind;

config::Config signed_in_settings() {
  config::Config c;
  c.account_email = "a@example.com";
  return c;
}

class TokenTicketTest : public ::testing::Test {
 protected:
  test::ManualExecutor exec_;
  AuthState state_ = AuthState::from_config(signed_in_settings(), [this] { return exec_.now(); });
};

TEST_F(TokenTicketTest, CarriesTheTokenOnlyWhileItHasMoreThanAMinuteLeft) {
  EXPECT_FALSE(TokenTicket::capture(state_).access);  // no token yet

  ASSERT_TRUE(state_.set_tokens_if_revision(0, "tok", 120));
  TokenTicket fresh = TokenTicket::capture(state_);
  EXPECT_EQ(fresh.access, "tok");
  EXPECT_EQ(fresh.token_revision, 1u);
  EXPECT_EQ(fresh.account_revision, 0u);

  exec_.advance(60s);  // exactly 60 seconds left: about to expire
  TokenTicket expiring = TokenTicket::capture(state_);
  EXPECT_FALSE(expiring.access);
  EXPECT_EQ(expiring.token_revision, 1u);
}

// What happens to the account between the ticket and the refresh's outcome.
enum class Meanwhile {
  Nothing,
  OtherRefresh,     // another flow stored "theirs" for an hour
  TokenDropped,     // the server refused the token: it is forgotten
  AccountSwitched,  // sign-out, then a sign-in as someone else
};

struct Case {
  const char* name;
  Meanwhile meanwhile;
  RefreshOutcome outcome;
  WhenSuperseded superseded;
  TokenStep expected;
  std::optional<std::string> held_after;  // the state's valid token afterwards
};

const FreshToken kMine{"mine", 3600};
const FreshToken kShortLived{"brief", 30};

TokenStep ready(std::string token) { return {Kind::Ready, std::move(token), {}}; }
TokenStep only(Kind kind, std::string message = {}) {
  return {kind, std::nullopt, std::move(message)};
}

class TokenStepTest : public TokenTicketTest, public ::testing::WithParamInterface<Case> {};

TEST_P(TokenStepTest, AdoptsTheOutcomeOnlyWhileTheRevisionsMatch) {
  const Case& c = GetParam();
  // The ticket of a flow whose token is about to expire.
  ASSERT_TRUE(state_.set_tokens_if_revision(0, "old", 60));
  const TokenTicket ticket = TokenTicket::capture(state_);
  ASSERT_FALSE(ticket.access);

  switch (c.meanwhile) {
    case Meanwhile::Nothing:
      break;
    case Meanwhile::OtherRefresh:
      ASSERT_TRUE(state_.set_tokens_if_revision(ticket.token_revision, "theirs", 3600));
      break;
    case Meanwhile::TokenDropped:
      state_.invalidate_access();
      break;
    case Meanwhile::AccountSwitched:
      state_.clear();
      state_.sign_in("other", 3600, "b@example.com");
      break;
  }
  const std::uint64_t revision_before = state_.revision();

  EXPECT_EQ(adopt_refresh(state_, ticket, c.outcome, c.superseded), c.expected);
  EXPECT_EQ(state_.valid_access(), c.held_after);
  const bool stored =
      c.meanwhile == Meanwhile::Nothing && std::holds_alternative<FreshToken>(c.outcome);
  EXPECT_EQ(state_.revision(), revision_before + (stored ? 1 : 0));
}

using W = WhenSuperseded;
INSTANTIATE_TEST_SUITE_P(
    Table, TokenStepTest,
    ::testing::Values(
        // Refreshed: the new token is stored and used.
        Case{"Refreshed", Meanwhile::Nothing, kMine, W::Ignore, ready("mine"), "mine"},
        Case{"RefreshedForAStart", Meanwhile::Nothing, kMine, W::UseCurrent, ready("mine"), "mine"},
        // A stored token is used even when it lives less than the validity margin.
        Case{"RefreshedShortLived", Meanwhile::Nothing, kShortLived, W::Ignore, ready("brief"),
             std::nullopt},
        // Refused: nothing changes.
        Case{"SignInNeeded", Meanwhile::Nothing, SignInNeeded{}, W::Ignore,
             only(Kind::SignInNeeded), std::nullopt},
        Case{"SignInNeededForAStart", Meanwhile::Nothing, SignInNeeded{}, W::UseCurrent,
             only(Kind::SignInNeeded), std::nullopt},
        Case{"Failed", Meanwhile::Nothing, RefreshFailed{"offline"}, W::UseCurrent,
             only(Kind::Failed, "offline"), std::nullopt},
        // Token revision changed meanwhile: a newer token is never overwritten.
        Case{"TheirsWinsOverMine", Meanwhile::OtherRefresh, kMine, W::Ignore, ready("theirs"),
             "theirs"},
        Case{"MineDroppedAfterARefusal", Meanwhile::TokenDropped, kMine, W::Ignore,
             only(Kind::NoToken), std::nullopt},
        Case{"StartBorrowsTheirsAfterAFailure", Meanwhile::OtherRefresh, RefreshFailed{"offline"},
             W::UseCurrent, ready("theirs"), "theirs"},
        Case{"StartBorrowsTheirsWithoutARefreshToken", Meanwhile::OtherRefresh, SignInNeeded{},
             W::UseCurrent, ready("theirs"), "theirs"},
        Case{"StartFindsNothingToBorrow", Meanwhile::TokenDropped, RefreshFailed{"offline"},
             W::UseCurrent, only(Kind::NoToken), std::nullopt},
        Case{"FailureStandsWhenNotBorrowing", Meanwhile::OtherRefresh, RefreshFailed{"offline"},
             W::Ignore, only(Kind::Failed, "offline"), "theirs"},
        Case{"SignInNeededStandsWhenNotBorrowing", Meanwhile::OtherRefresh, SignInNeeded{},
             W::Ignore, only(Kind::SignInNeeded), "theirs"},
        // Account changed meanwhile: the other account's token is neither replaced nor used.
        Case{"AccountChanged", Meanwhile::AccountSwitched, kMine, W::Ignore,
             only(Kind::AccountChanged), "other"},
        Case{"AccountChangedForAStart", Meanwhile::AccountSwitched, SignInNeeded{}, W::UseCurrent,
             only(Kind::AccountChanged), "other"},
        Case{"AccountChangedFailureStands", Meanwhile::AccountSwitched, RefreshFailed{"offline"},
             W::Ignore, only(Kind::Failed, "offline"), "other"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tq::auth
