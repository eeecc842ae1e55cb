// The Dictionary page's server calls without the page: the real HTTP peer on loopback with its
// dictionary routes, the cache file in a temporary home, the simulated keychain for the token
// step, virtual time on the main thread and background requests run by hand.

#include "context/dictionary_sync.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/keychain.h"
#include "i18n/i18n.h"
#include "os/sim/keychain.h"
#include "os/sim/world.h"
#include "peers/api_peer.h"
#include "peers/dictionary_routes.h"
#include "support/log_capture.h"
#include "support/manual_executor.h"
#include "support/temp_home.h"

namespace tq::dictionary {
namespace {

using peers::ApiAnswer;
using peers::BookEntry;
using Op = DictionarySync::Op;
using Outcome = DictionarySync::Outcome;
using Strings = std::vector<std::string>;
using test::LogCapture;

// Answers are queued under this path and requests are counted by it, so token refreshes, which go
// to another path, stay out of the counts.
constexpr std::string_view kSyncPath = "/api/v1/dictionary";

// Surrounds one service with objects the tests can inspect. A test starts a call, settle carries
// it through, and the effects are read from the outcomes, the store, the server's book and the
// requests the peer recorded.
class DictionarySyncTest : public testing::Test {
 protected:
  // English is chosen because the tests compare error texts literally. The environment is set
  // before a test makes its service or touches the cache, which keeps the file in the temporary
  // home and the requests on the loopback peer.
  DictionarySyncTest() {
    i18n::init("en");
    env_.set("HOME", home_.home().string());
    env_.set("TALVO_API_URL", api_.origin());
    peers::add_dictionary_routes(api_, book_);
  }
  // Outcomes are collected in the order they are reported. The caller owns the service and can
  // destroy it while a request is still waiting.
  std::unique_ptr<DictionarySync> make_sync() {
    return std::make_unique<DictionarySync>(
        executor_, background_, config_, auth_, store_,
        [this](const Outcome& outcome) { outcomes_.push_back(outcome); });
  }
  // Without a token the account is signed in but has no usable access token, so the next call must
  // go through the refresh step first.
  void sign_in(bool with_token = true) {
    auto auth = auth_.borrow_mut();
    auth->sign_in(with_token ? "token-1" : "", with_token ? 3600 : 0, "user@example.com");
    if (!with_token) auth->invalidate_access();
  }
  // The main thread, the blocking requests, the main thread again, until nothing is left.
  void settle() {
    // One round may not be enough, because each side can queue work for the other. The loop ends
    // when a background pass has run nothing.
    do {
      executor_.run_until_idle();
    } while (background_.run_all() > 0);
    executor_.run_until_idle();
  }
  Strings store_terms() {
    Strings out;
    for (const DictTerm& t : store_.borrow()->entries) out.push_back(t.term);
    return out;
  }
  std::vector<std::string> methods() {
    std::vector<std::string> out;
    for (const auto& r : api_.requests_to(kSyncPath)) out.push_back(r.method);
    return out;
  }

  // First: the desktop outlives everything the test builds on it.
  os::sim::FreshWorld world_;
  test::TempHome home_;
  test::EnvGuard env_;
  test::ManualExecutor executor_;
  test::ManualBackground background_;
  peers::ApiPeer api_;
  // Shared with the peer's routes: a test sets the server's list here and reads back what the
  // requests did to it.
  std::shared_ptr<peers::DictionaryBook> book_ = std::make_shared<peers::DictionaryBook>();
  base::Shared<config::Config> config_ = base::Shared<config::Config>::make();
  // Token lifetimes are measured on the executor's virtual clock, so the 3600 seconds do not run
  // out while a test waits in real time.
  base::Shared<auth::AuthState> auth_ = base::Shared<auth::AuthState>::make(
      auth::AuthState::from_config(config::Config{}, [this] { return executor_.now(); }));
  base::Shared<DictionaryStore> store_ = base::Shared<DictionaryStore>::make();
  std::vector<Outcome> outcomes_;
};

// The stale entry must vanish, since a list replaces the store and does not merge with it. Beta
// before Alpha shows that nothing sorts the terms.
TEST_F(DictionarySyncTest, AListReplacesTheStoreAndItsCacheInServerOrder) {
  book_->set_entries({{"Beta", "auto"}, {"Alpha", "manual"}});
  store_.borrow_mut()->entries = {{"Stale", TermSource::Manual}};
  sign_in();
  auto sync = make_sync();
  sync->list();
  settle();
  // An outcome holds the operation, the error text, if there is one, and whether the call failed
  // for want of a token.
  EXPECT_EQ(outcomes_, (std::vector<Outcome>{{Op::List, std::nullopt, false}}));
  const std::vector<DictTerm> expected = {{"Beta", TermSource::Auto},
                                          {"Alpha", TermSource::Manual}};
  EXPECT_EQ(store_.borrow()->entries, expected);
  EXPECT_EQ(DictionaryStore::load().entries, expected) << "the cache file holds the same list";
  EXPECT_EQ(api_.requests_to(kSyncPath).at(0).header("Authorization"), "Bearer token-1");
}

// Each change settles before the next starts, as the later ones build on the earlier. Gamma keeps
// the "manual" source of the term it was renamed from.
TEST_F(DictionarySyncTest, AddRenameAndDeleteChangeTheServersListAndLeaveTheStoreToTheNextList) {
  book_->set_entries({{"Alpha", "manual"}});
  sign_in();
  auto sync = make_sync();
  LogCapture log;
  sync->add("Beta");
  settle();
  sync->rename("Alpha", "Gamma");
  settle();
  sync->remove("Beta");
  settle();
  EXPECT_EQ(outcomes_, (std::vector<Outcome>{{Op::Add, std::nullopt, false},
                                             {Op::Rename, std::nullopt, false},
                                             {Op::Delete, std::nullopt, false}}));
  EXPECT_EQ(methods(), (Strings{"POST", "PATCH", "DELETE"}));
  EXPECT_EQ(book_->entries(), (std::vector<BookEntry>{{"Gamma", "manual"}}));
  EXPECT_TRUE(store_terms().empty()) << "only a list writes the store";
  // The list is exact: adding and renaming log a line before and after the request, while the
  // removal logs nothing under this prefix.
  EXPECT_EQ(log.messages_starting_with("dictionary: "),
            (Strings{"dictionary: POST add term \"Beta\"", "dictionary: added \"Beta\"",
                     "dictionary: PATCH rename \"Alpha\" -> \"Gamma\"",
                     "dictionary: renamed to \"Gamma\""}));
}

// Each queued answer is given once in place of the dictionary routes. Several validation messages
// are joined by a full-width semicolon.
TEST_F(DictionarySyncTest, ServerErrorsComeBackAsTheirTextsAndKeepTheStore) {
  const struct {
    Op op;
    ApiAnswer answer;
    const char* error;
  } cases[] = {
      {Op::Add, ApiAnswer::json(422, peers::validation_body({"too long", "has spaces"})),
       "too long；has spaces"},
      {Op::Add, ApiAnswer::json(401, "{}"), "Your session expired. Please try again."},
      {Op::Rename, ApiAnswer::json(503, "{}"), "Network error: HTTP 503"},
      {Op::List, ApiAnswer::json(500, "{}"), "Network error: HTTP 500"},
      {Op::Delete, ApiAnswer::json(404, "{}"), "Network error: HTTP 404"},
  };
  store_.borrow_mut()->entries = {{"Kept", TermSource::Manual}};
  sign_in();
  auto sync = make_sync();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    outcomes_.clear();
    api_.push_answer(std::string(kSyncPath), c.answer);
    LogCapture log;
    switch (c.op) {
      case Op::List:
        sync->list();
        break;
      case Op::Add:
        sync->add("Beta");
        break;
      case Op::Rename:
        sync->rename("Kept", "Beta");
        break;
      case Op::Delete:
        sync->remove("Kept");
        break;
    }
    settle();
    // The last value stays false even for the 401: a token was there and was sent, and the server
    // turned it down.
    EXPECT_EQ(outcomes_, (std::vector<Outcome>{{c.op, c.error, false}}));
    EXPECT_EQ(store_terms(), (Strings{"Kept"}));
    if (c.op == Op::Add) {
      EXPECT_EQ(log.messages_starting_with("dictionary: add failed: "),
                (Strings{std::string("dictionary: add failed: ") + c.error}));
    }
  }
}

TEST_F(DictionarySyncTest, TheTokenStepRefreshesOrSaysWhatWentWrongBeforeAnyRequest) {
  sign_in(/*with_token=*/false);
  auto sync = make_sync();
  sync->list();
  settle();
  EXPECT_EQ(
      outcomes_,
      (std::vector<Outcome>{{Op::List, "Your session expired. Please sign in again.", true}}));
  EXPECT_TRUE(api_.requests().empty()) << "no refresh token: nothing asked";

  // A refresh token is now stored, but the one queued answer makes the refresh fail. The later
  // list finds that answer used up and gets the peer's own token reply.
  auth::store_refresh("refresh-1");
  api_.push_answer("/api/v1/token", ApiAnswer::json(500, "{}"));
  outcomes_.clear();
  sync->add("Beta");
  settle();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].op, Op::Add);
  EXPECT_TRUE(outcomes_[0].no_token);
  EXPECT_TRUE(outcomes_[0].error.value_or("").starts_with("Sign-in refresh failed: "));
  EXPECT_TRUE(api_.requests_to(kSyncPath).empty());

  book_->set_entries({{"Alpha", "manual"}});
  outcomes_.clear();
  sync->list();
  settle();
  EXPECT_EQ(outcomes_, (std::vector<Outcome>{{Op::List, std::nullopt, false}}));
  EXPECT_EQ(store_terms(), (Strings{"Alpha"}));
  // Index 0 is the list just made, because the two earlier calls stopped before reaching this
  // path.
  EXPECT_EQ(api_.requests_to(kSyncPath).at(0).header("Authorization"),
            "Bearer " + std::string(peers::ApiPeer::kRefreshedAccessToken));
  // The refreshed token is kept in the account state, not just used for the one request.
  EXPECT_EQ(auth_.borrow()->valid_access(), std::string(peers::ApiPeer::kRefreshedAccessToken));
}

TEST_F(DictionarySyncTest, AResultFromBeforeAnAccountChangeOrAfterTheServiceIsDropped) {
  store_.borrow_mut()->entries = {{"Old", TermSource::Manual}};
  book_->set_entries({{"New", "manual"}});
  sign_in();
  auto sync = make_sync();
  sync->list();
  executor_.run_until_idle();
  // The request is queued but has not run, so the account changes underneath it. The new account
  // has a valid token, which rules out a missing token as the reason for the dropped result.
  ASSERT_EQ(background_.pending(), 1u);
  {
    auto auth = auth_.borrow_mut();
    auth->clear();
    auth->sign_in("token-2", 3600, "other@example.com");
  }
  settle();
  EXPECT_EQ(api_.requests_to(kSyncPath).size(), 1u) << "the request went out";
  EXPECT_TRUE(outcomes_.empty());
  EXPECT_EQ(store_terms(), (Strings{"Old"}));

  sync->list();
  executor_.run_until_idle();
  ASSERT_EQ(background_.pending(), 1u);
  // The waiting request outlives the service and still runs in settle. The fixture's list of
  // outcomes is alive, so a late report would show up there.
  sync.reset();
  settle();
  EXPECT_TRUE(outcomes_.empty());
  EXPECT_EQ(store_terms(), (Strings{"Old"})) << "a service gone writes nothing";
}

}  // namespace
}  // namespace tq::dictionary
