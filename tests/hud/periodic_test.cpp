/*
 * Checks what the HUD controller does on its own as time passes: account sync, blacklist refresh,
 * start-up cards and toasts, and deferred update prompts. Each test sets the token, peer answers
 * or updater first, then calls create_view, which queues the first jobs. Advancing the clock
 * brings later jobs due, while finish_calls carries queued requests to the API peer and their
 * results back to the controller. Results are read from the requests the peer recorded, the shared
 * store, the saved cache and what is on screen. Most deadlines are tested in two steps, just short
 * of the time and then exactly on it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "account/keychain.h"
#include "context/capture_blacklist.h"
#include "context/dictionary.h"
#include "hud/hud_fixture.h"
#include "i18n/i18n.h"
#include "os/sim/keychain.h"
#include "peers/api_peer.h"
#include "peers/dictionary_routes.h"

namespace tq::test {
namespace {

using namespace std::chrono_literals;
using dictionary::DictTerm;
using dictionary::TermSource;

constexpr const char* kDictionaryPath = "/api/v1/dictionary";
constexpr const char* kBlacklistPath = "/api/v1/capture_blacklist";

// The controller's start-up jobs against the HTTP API peer: the real keychain refresh, the real
// user dictionary in the temp HOME and the capture blacklist's cache.
class PeriodicTest : public HudTest {
 protected:
  PeriodicTest() {
    // Tests count the start-up jobs and change things around them, so the jobs must still be
    // queued when create_view returns.
    settle_startup_jobs = false;
    env.set("TALVO_API_URL", api.origin());
    peers::add_dictionary_routes(api, book);
    api.route(kBlacklistPath, [](const peers::ApiRequest&) {
      return peers::ApiAnswer::json(
          200, R"({"version":7,"apps":["com.example.secret"],"url_prefixes":[]})");
    });
    book->set_entries({{"Alpha", "manual"}, {"Beta", "auto"}});
    // Although the fixture has members called auth and dictionary, auth:: and dictionary:: still
    // name the namespaces, because lookup before :: ignores variables.
    auth::store_refresh("refresh-1");
    dictionary::DictionaryStore seeded;
    // "Old" is in memory but not in the cache file. A store that still holds it was not touched,
    // while a copied empty list would leave nothing.
    seeded.entries = {{"Old", TermSource::Manual}};
    store = base::Shared<dictionary::DictionaryStore>::make(std::move(seeded));
    // The seeded store must be in place before this line, so that the controller writes to the
    // same store the tests read.
    dictionary.give(std::make_shared<hud::LiveDictionary>(store));
    account.give(std::make_shared<hud::KeychainAccount>(auth, config, [] {}));
  }
  // Runs the server calls waiting on the background executor, and what they post back, until
  // none is left.
  void finish_calls() {
    while (background.run_all() > 0) run();
  }

  std::vector<std::string> store_terms() const { return store.borrow()->glossary(); }
  // A request without the header adds an empty string, so the result has one element per request
  // and also shows how many were made.
  std::vector<std::string> bearer_of(const char* path) const {
    std::vector<std::string> out;
    for (const auto& r : api.requests_to(path))
      out.push_back(r.header("Authorization").value_or(""));
    return out;
  }

  // The refresh token stays in the keychain. The signed-out cases therefore also show that a
  // leftover refresh token does not start a sync.
  void sign_out_everywhere() {
    auth.borrow_mut()->clear();
    config.borrow_mut()->account_email.reset();
  }

  peers::ApiPeer api;
  std::shared_ptr<peers::DictionaryBook> book = std::make_shared<peers::DictionaryBook>();
  base::Shared<dictionary::DictionaryStore> store =
      base::Shared<dictionary::DictionaryStore>::make();
};

TEST_F(PeriodicTest, TheDictionaryIsCopiedAtOnceAndEveryTenMinutes) {
  create_view();
  EXPECT_EQ(background.pending(), 2u) << "the account sync and the blacklist refresh";
  finish_calls();
  EXPECT_EQ(store.borrow()->entries,
            (std::vector<DictTerm>{{"Alpha", TermSource::Manual}, {"Beta", TermSource::Auto}}));
  EXPECT_EQ(dictionary::DictionaryStore::load().entries, store.borrow()->entries) << "cache saved";
  EXPECT_EQ(bearer_of(kDictionaryPath), (std::vector<std::string>{"Bearer live-token"}));

  // The server's list is now empty: so is the store, and its cache.
  book->set_entries({});
  // The first run was at 0 s, so the next is due at 600 s: nothing is queued at 599 s, and one
  // more second brings the job.
  advance(599s);
  EXPECT_EQ(background.pending(), 0u);
  advance(1s);
  finish_calls();
  EXPECT_TRUE(store_terms().empty());
  EXPECT_TRUE(dictionary::DictionaryStore::load().entries.empty());
  EXPECT_EQ(api.requests_to(kDictionaryPath).size(), 2u);
  // The fixture's token was still good for both runs, so neither had to ask for a new one.
  EXPECT_TRUE(api.requests_to("/api/v1/token").empty());
}

TEST_F(PeriodicTest, ATokenAboutToExpireIsRefreshedBeforeTheCopy) {
  // With 30 seconds left the token has not expired yet, but the sync already replaces it. The list
  // request must then carry the new token, not the old one.
  set_token("live-token", 30);
  create_view();
  finish_calls();
  EXPECT_EQ(api.requests_to("/api/v1/token").size(), 1u);
  EXPECT_EQ(auth.borrow()->valid_access(),
            std::optional<std::string>(peers::ApiPeer::kRefreshedAccessToken));
  EXPECT_EQ(
      bearer_of(kDictionaryPath),
      (std::vector<std::string>{"Bearer " + std::string(peers::ApiPeer::kRefreshedAccessToken)}));
  EXPECT_EQ(store_terms(), (std::vector<std::string>{"Alpha", "Beta"}));
}

// A sync run that ends without touching the store, and without a word to the user.
enum class Before {
  Nothing,
  SignedOut,
  ExpiringToken,
  ExpiringWithoutRefreshToken,
  RefreshRefused
};
// Happens after create_view has started the run and before its answers are handled, so the run
// must notice that its account is gone.
enum class Meanwhile { Nothing, SignOut, OtherAccount };
struct IdleRun {
  const char* name;
  Before before;
  Meanwhile meanwhile;
  // Shows how far the run got: 0 means it stopped before asking for the list, 1 means the list was
  // requested and its answer dropped.
  std::size_t dictionary_requests;
};

class PeriodicIdleRun : public PeriodicTest, public ::testing::WithParamInterface<IdleRun> {
 protected:
  // Cases that return keep the fixture's lasting token or have none. Those that break go on to the
  // 30-second token below, which forces a refresh before the list.
  void prepare(Before before) {
    switch (before) {
      case Before::Nothing:
        return;
      case Before::SignedOut:
        sign_out_everywhere();
        return;
      case Before::ExpiringWithoutRefreshToken:
        auth::clear_refresh();
        break;
      case Before::RefreshRefused:
        api.push_answer("/api/v1/token",
                        peers::ApiAnswer::json(500, peers::error_body("unavailable")));
        break;
      case Before::ExpiringToken:
        break;
    }
    set_token("live-token", 30);
  }
  void happen(Meanwhile meanwhile) {
    if (meanwhile == Meanwhile::SignOut) sign_out_everywhere();
    if (meanwhile == Meanwhile::OtherAccount) {
      auth.borrow_mut()->sign_in("other-token", 3600, "other@example.com");
    }
  }
};

TEST_P(PeriodicIdleRun, CopiesNothing) {
  const IdleRun& c = GetParam();
  prepare(c.before);
  create_view();
  happen(c.meanwhile);
  finish_calls();
  EXPECT_EQ(store_terms(), (std::vector<std::string>{"Old"}));
  EXPECT_TRUE(dictionary::DictionaryStore::load().entries.empty()) << "no cache written";
  EXPECT_EQ(api.requests_to(kDictionaryPath).size(), c.dictionary_requests);
  EXPECT_FALSE(state().pending_card.has_value());
  EXPECT_TRUE(surface->opened.empty());
  // The refresh was for the first account, so its result must not overwrite the token of the
  // account that signed in meanwhile.
  if (c.meanwhile == Meanwhile::OtherAccount) {
    EXPECT_EQ(auth.borrow()->access_token(), std::optional<std::string>("other-token"));
  }
}

// The names become part of the test names, so gtest needs them unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, PeriodicIdleRun,
    ::testing::Values(
        IdleRun{"NoAccount", Before::SignedOut, Meanwhile::Nothing, 0},
        IdleRun{"NoRefreshToken", Before::ExpiringWithoutRefreshToken, Meanwhile::Nothing, 0},
        IdleRun{"RefreshRefused", Before::RefreshRefused, Meanwhile::Nothing, 0},
        IdleRun{"SignedOutWhileListing", Before::Nothing, Meanwhile::SignOut, 1},
        IdleRun{"OtherAccountWhileRefreshing", Before::ExpiringToken, Meanwhile::OtherAccount, 0}),
    [](const ::testing::TestParamInfo<IdleRun>& info) { return std::string(info.param.name); });

TEST_F(PeriodicTest, AFailedListIsLoggedOnly) {
  api.push_answer(kDictionaryPath, peers::ApiAnswer::json(500, peers::error_body("database down")));
  create_view();
  finish_calls();
  // Exactly one message also shows that the failed run is not repeated at once.
  EXPECT_EQ(logs.messages_starting_with("dictionary sync failed: ").size(), 1u);
  EXPECT_EQ(store_terms(), (std::vector<std::string>{"Old"}));
  EXPECT_FALSE(state().pending_card.has_value());
}

TEST_F(PeriodicTest, AnAccountSignedInLaterIsCopiedAtTheNextRun) {
  sign_out_everywhere();
  create_view();
  finish_calls();
  EXPECT_TRUE(api.requests_to(kDictionaryPath).empty());
  auth.borrow_mut()->sign_in("new-token", 3600, "user@example.com");
  // The run that found no account must still leave the timer going. At 600 s the new token has
  // 3000 of its 3600 seconds left, so it is used without a refresh.
  advance(600s);
  finish_calls();
  EXPECT_EQ(bearer_of(kDictionaryPath), (std::vector<std::string>{"Bearer new-token"}));
  EXPECT_EQ(store_terms(), (std::vector<std::string>{"Alpha", "Beta"}));
}

TEST_F(PeriodicTest, TheBlacklistIsRefreshedADayAfterEachRefreshFinished) {
  sign_out_everywhere();  // no account needed, and no sync traffic in between
  create_view();
  EXPECT_EQ(background.pending(), 1u);
  // The refresh finishes at 1000 s, so the next is due at 87,400 s. Counting from its start would
  // make it due at 86,400 s, and the check for an empty queue below would fail.
  advance(1000s);  // the refresh takes its time
  finish_calls();
  ASSERT_EQ(api.requests_to(kBlacklistPath).size(), 1u);
  // The blacklist is public to the client: it is fetched without a token.
  EXPECT_TRUE(api.requests_to(kBlacklistPath)[0].header("Authorization") == std::nullopt);
  auto cached = capture_blacklist::load_cache();
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->blacklist.version, 7u);

  advance(86'399s);
  EXPECT_EQ(background.pending(), 0u);
  advance(1s);
  EXPECT_EQ(background.pending(), 1u);
  finish_calls();
  EXPECT_EQ(api.requests_to(kBlacklistPath).size(), 2u);
}

// The Input Monitoring card, three seconds after start.
TEST_F(PeriodicTest, InputMonitoringMissingShowsItsCardUnlessTheOnboardingIsOpen) {
  struct Case {
    const char* name;
    platform::TapStatus status;
    bool onboarding;
    bool card;
  };
  const Case cases[] = {
      {"missing", platform::TapStatus::InputMonitoringMissing, false, true},
      {"missing, onboarding open", platform::TapStatus::InputMonitoringMissing, true, false},
      {"installed", platform::TapStatus::Installed, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case needs a new view, because the card shown by the first case would break the next
    // one's check for none. The tap status must be set before that view is created.
    view.reset();
    hotkeys.reset();
    tap->status_value = c.status;
    create_view();
    // Onboarding opens after the view has started but before the three seconds are up, so the card
    // must depend on what is open at the deadline.
    if (c.onboarding) send(AppCommand::OpenOnboarding);
    advance(2999ms);
    EXPECT_FALSE(state().pending_card.has_value());
    advance(1ms);
    if (c.card) {
      EXPECT_EQ(state().pending_card,
                feedback::card_spec(feedback::FeedbackKind::InputMonitoring, std::nullopt));
    } else {
      EXPECT_FALSE(state().pending_card.has_value());
    }
  }
}

TEST_F(PeriodicTest, AnInstalledUpdateIsAnnouncedAfterStart) {
  updater->notice = "2.1.0";
  updater->update.phase = updater::PhaseTag::Ready;
  updater->update.prepared_version = "2.1.0";
  create_view();
  // The notice is taken while the view is created, although its toast appears 300 ms later.
  EXPECT_EQ(updater->notices_taken, 1);
  advance(299ms);
  EXPECT_TRUE(surface->opened.empty());
  advance(1ms);
  auto toasts = surface->open("toast");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].text, i18n::text("hud.updated_to", {{"version", "2.1.0"}}));
  EXPECT_EQ(surface->open("prompt").size(), 1u) << "the prompt check runs with it";
  // The toast opened at 300 ms and lasts 2600 ms, so it closes at 2900 ms.
  advance(2599ms);
  EXPECT_EQ(surface->open("toast").size(), 1u);
  advance(1ms);
  EXPECT_TRUE(surface->open("toast").empty());
}

// The deferred prompt: the controller asks the updater again only at the deadline. The update is
// ready without the observers being told, so the prompt shows exactly when the controller's own
// check runs.
class DeferredPromptTest : public PeriodicTest {
 protected:
  void SetUp() override {
    // Without an account no sync jobs pile up while the tests advance by a whole day.
    sign_out_everywhere();
    create_view();
    // This check must be over before make_ready, or it would show the prompt itself and hide
    // whether the deferral works.
    advance(300ms);  // the start-up check, with nothing to show yet
  }
  void make_ready() {
    updater->update.phase = updater::PhaseTag::Ready;
    updater->update.prepared_version = "2.1.0";
  }
  bool prompt_shown() const { return !surface->open("prompt").empty(); }
};

TEST_F(DeferredPromptTest, ComesBackADayLater) {
  make_ready();
  send(AppCommand::DeferUpdate);
  advance(86'399s);
  EXPECT_FALSE(prompt_shown());
  advance(1s);
  EXPECT_TRUE(prompt_shown());
}

TEST_F(DeferredPromptTest, AWallClockSetForwardIsNoticedAtTheEndOfTheSlice) {
  make_ready();
  send(AppCommand::DeferUpdate);
  // The wait is cut into slices of 1800 s, and the wall clock is compared with the deadline after
  // each. A 48-hour jump passes the 24-hour deadline, so the prompt comes at 1800 s instead of
  // after a full day of waiting.
  exec.manual().set_wall_now(exec.wall_now() + 48h);
  advance(1799s);
  EXPECT_FALSE(prompt_shown());
  advance(1s);
  EXPECT_TRUE(prompt_shown());
}

TEST_F(DeferredPromptTest, EachDeferralWaitsForItsOwnDeadline) {
  make_ready();
  send(AppCommand::DeferUpdate);
  advance(1000s);
  send(AppCommand::DeferUpdate);
  // The deferrals at 0 s and 1000 s end at 86,400 s and 87,400 s. This step reaches the first, so
  // the second deferral did not cancel it; the 999 s and 1 s below reach the second.
  advance(85'400s);
  EXPECT_TRUE(prompt_shown()) << "the first deadline";
  // The prompt goes (the updater says so), and comes back at the second deadline.
  updater->update.phase = updater::PhaseTag::Idle;
  updater->observer();
  run();
  EXPECT_FALSE(prompt_shown());
  make_ready();
  advance(999s);
  EXPECT_FALSE(prompt_shown());
  advance(1s);
  EXPECT_TRUE(prompt_shown());
  EXPECT_EQ(updater->calls, (std::vector<std::string>{"defer", "defer"}));
}

TEST_F(DeferredPromptTest, AtTheEndOfTheWallClockTheDeadlineIsNow) {
  // Ten seconds remain before the largest wall time, so a day cannot be added without overflow.
  // The prompt must then show at once, with no advance of the clock.
  exec.manual().set_wall_now(base::WallTime::max() - 10s);
  make_ready();
  send(AppCommand::DeferUpdate);
  EXPECT_TRUE(prompt_shown());
}

}  // namespace
}  // namespace tq::test
