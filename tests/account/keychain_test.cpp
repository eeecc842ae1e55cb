/*
 * Checks how the refresh token is loaded, stored and cleared when it may sit under a current or a
 * legacy keychain service. Tests seed entries in the simulated keychain or make a chosen operation
 * fail, then compare the returned token, the entries left behind, the recorded calls and the
 * warnings. That keychain is reached through a global accessor, so the fixture holds a fresh world
 * for each test. After each test, the captured log messages are searched for the token texts used
 * here.
 */
#include "account/keychain.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "os/sim/keychain.h"
#include "os/sim/world.h"
#include "support/log_capture.h"

namespace tq::auth {
namespace {

using os::sim::KeychainOp;
namespace kc = os::keychain;

const std::string kCurrent(kKeychainService);
const std::string kLegacy(kLegacyKeychainService);
const std::string kAccount(kKeychainAccount);

class KeychainStoreTest : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so the capture is still there. A test that
  // brings in a new token text has to add it to this list, or a leak of it goes unnoticed.
  void TearDown() override {
    for (const auto& e : logs_.events()) {
      for (const char* secret : {"tok-current", "tok-legacy", "tok-new"}) {
        EXPECT_EQ(e.message.find(secret), std::string::npos) << e.message;
      }
    }
  }
  static os::sim::Keychain& chain() { return os::sim::keychain(); }
  std::vector<std::string> warnings() const { return logs_.messages_starting_with("keychain"); }
  // Counts calls by operation and service, without comparing the account. Each comparison adds 0
  // or 1.
  std::size_t calls(KeychainOp op, const std::string& service) const {
    std::size_t n = 0;
    for (const auto& c : chain().calls()) n += c.op == op && c.service == service;
    return n;
  }

  // Optional so that a test can start over halfway: emplace destroys the old world before it
  // builds the next one.
  std::optional<os::sim::FreshWorld> world_{std::in_place};
  test::LogCapture logs_;
};

TEST_F(KeychainStoreTest, NothingStoredReadsAsNothingAndWritesNothing) {
  EXPECT_FALSE(load_refresh());
  EXPECT_EQ(chain().size(), 0u);
  // An empty keychain alone would not show a write that was tried and failed, so the attempts are
  // counted too.
  EXPECT_EQ(calls(KeychainOp::Add, kCurrent) + calls(KeychainOp::Update, kCurrent), 0u);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(KeychainStoreTest, StoringTwiceReplacesTheOneEntry) {
  store_refresh("tok-current");
  store_refresh("tok-new");
  EXPECT_EQ(chain().size(), 1u);
  EXPECT_EQ(chain().get(kCurrent, kAccount), "tok-new");
  EXPECT_EQ(load_refresh(), "tok-new");
}

TEST_F(KeychainStoreTest, ALegacyEntryIsMovedOnFirstRead) {
  chain().put(kLegacy, kAccount, "tok-legacy");
  EXPECT_EQ(load_refresh(), "tok-legacy");
  EXPECT_EQ(chain().get(kCurrent, kAccount), "tok-legacy");
  EXPECT_FALSE(chain().get(kLegacy, kAccount));
  // Taken after the move, so the later comparison shows that the second load adds no legacy
  // lookup, however many the first one made.
  std::size_t legacy_reads = calls(KeychainOp::Copy, kLegacy);
  EXPECT_EQ(load_refresh(), "tok-legacy");
  EXPECT_EQ(calls(KeychainOp::Copy, kLegacy), legacy_reads);  // read from the current entry
  EXPECT_TRUE(warnings().empty());
}

TEST_F(KeychainStoreTest, TheCurrentEntryWinsAndClearingRemovesBoth) {
  chain().put(kCurrent, kAccount, "tok-current");
  chain().put(kLegacy, kAccount, "tok-legacy");
  EXPECT_EQ(load_refresh(), "tok-current");
  // Loading moves a legacy entry only when there is no current one, so both can exist side by side
  // and clearing has to delete both.
  EXPECT_EQ(chain().get(kLegacy, kAccount), "tok-legacy");
  clear_refresh();
  EXPECT_EQ(chain().size(), 0u);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(KeychainStoreTest, ACurrentEntryThatIsNotUtf8HidesAValidLegacyOne) {
  // C3 opens a two-byte UTF-8 sequence, but 28 is no continuation byte. The load gives nothing
  // instead of falling back to the legacy token.
  chain().put(kCurrent, kAccount, "\xC3\x28");
  chain().put(kLegacy, kAccount, "tok-legacy");
  EXPECT_FALSE(load_refresh());
  EXPECT_EQ(chain().get(kLegacy, kAccount), "tok-legacy");

  world_.emplace();  // an empty keychain again
  // FF cannot occur in UTF-8. An unreadable legacy value is neither moved nor deleted.
  chain().put(kLegacy, kAccount, "\xFF");
  EXPECT_FALSE(load_refresh());
  EXPECT_TRUE(chain().get(kLegacy, kAccount));
  EXPECT_FALSE(chain().get(kCurrent, kAccount));
}

TEST_F(KeychainStoreTest, AFailedMigrationKeepsTheOnlyCopy) {
  chain().put(kLegacy, kAccount, "tok-legacy");
  // With no current entry, the move has to add one. The legacy entry may be deleted only after
  // that add succeeds; otherwise the token would be lost.
  chain().fail(KeychainOp::Add, kCurrent, kc::kInteractionNotAllowed);
  EXPECT_EQ(load_refresh(), "tok-legacy");  // still usable for this refresh
  EXPECT_EQ(chain().get(kLegacy, kAccount), "tok-legacy");
  EXPECT_EQ(calls(KeychainOp::Delete, kLegacy), 0u);
  EXPECT_EQ(warnings(), std::vector<std::string>{
                            "keychain store refresh failed: User interaction is not allowed."});

  chain().clear_failures();
  EXPECT_EQ(load_refresh(), "tok-legacy");  // the next read moves it
  EXPECT_EQ(chain().get(kCurrent, kAccount), "tok-legacy");
  EXPECT_FALSE(chain().get(kLegacy, kAccount));
}

TEST_F(KeychainStoreTest, FailuresAreLoggedWithTheKeychainsDescription) {
  chain().put(kLegacy, kAccount, "tok-legacy");
  // The move stores the current entry before it drops the legacy one, so this failure costs no
  // token and the load still returns it.
  chain().fail(KeychainOp::Delete, kLegacy, -1);
  EXPECT_EQ(load_refresh(), "tok-legacy");
  EXPECT_EQ(chain().get(kCurrent, kAccount), "tok-legacy");

  // The move above has created the current entry, so storing now goes through Update, and its
  // failure leaves the old token in place.
  chain().fail(KeychainOp::Update, kCurrent, kc::kAuthFailed);
  store_refresh("tok-new");
  EXPECT_EQ(chain().get(kCurrent, kAccount), "tok-legacy");

  EXPECT_EQ(warnings(),
            (std::vector<std::string>{
                "keychain drop legacy refresh: error code -1",
                "keychain store refresh failed: The user name or passphrase you entered is not "
                "correct."}));
  for (const auto& e : logs_.events()) {
    EXPECT_EQ(e.target, "talvo_quorl_client::auth");
    EXPECT_EQ(e.level, log::Level::Warn);
    EXPECT_TRUE(e.fields.empty());
  }
}

TEST_F(KeychainStoreTest, ClearingWithoutAnEntryWarnsOnceAndStillTriesTheLegacyOne) {
  clear_refresh();
  // Neither entry exists, yet there is one warning: a missing legacy entry is not reported.
  EXPECT_EQ(warnings(),
            std::vector<std::string>{
                "keychain clear refresh: The specified item could not be found in the keychain."});
  EXPECT_EQ(calls(KeychainOp::Delete, kLegacy), 1u);
}

TEST_F(KeychainStoreTest, AnUnreadableKeychainCountsAsNoToken) {
  chain().put(kCurrent, kAccount, "tok-current");
  chain().fail(KeychainOp::Copy, kCurrent, kc::kInteractionNotAllowed);
  // To the caller a refused read looks the same as an empty keychain, and no warning tells them
  // apart.
  EXPECT_FALSE(load_refresh());
  EXPECT_TRUE(warnings().empty());
}

}  // namespace
}  // namespace tq::auth
