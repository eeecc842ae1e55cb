// The desktop keyring behind the keychain calls: a real GNOME Keyring on a private session bus
// of the suite's own, read and seeded from outside with secret-tool as another program of the
// desktop would. The refresh-token store runs on it through the keychain calls as start-up
// wires them.

#include "os/linux/secret_service.h"
#include "os/linux/host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "account/keychain.h"
#include "os/desktop.h"
#include "os/keychain.h"
#include "os/sim/keychain.h"
#include "os/sim/world.h"
#include "support/log_capture.h"
#include "support/private_keyring.h"
#include "support/temp_home.h"

namespace tq::os::linux_desktop {
namespace {

namespace kc = keychain;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kConnected = "keychain: the desktop's Secret Service keeps the sign-in";
constexpr const char* kOneRun =
    "keychain: no Secret Service answered; a sign-in is kept for this run only";

std::size_t count(const test::LogCapture& logs, const std::string& message) {
  std::size_t n = 0;
  for (const auto& e : logs.events()) n += e.message == message;
  return n;
}

// One keyring for the whole suite: each test names its own service, so none sees another's items.
class SecretServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new test::TempHome();
    bus_ = new test::PrivateSessionBus(root_->root() / "bus");
    keyring_ = new test::PrivateKeyring(*bus_, root_->root() / "keyring");
  }
  static void TearDownTestSuite() {
    delete keyring_;
    delete bus_;
    delete root_;
  }

  void SetUp() override {
    world_->set_host(host());
    env_.set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    service_ = std::string("tq-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    for (const auto& e : logs_.events()) {
      for (const auto& [name, value] : e.fields) {
        EXPECT_EQ(value.find("tok-"), std::string::npos) << e.message;
      }
      EXPECT_EQ(e.message.find("tok-"), std::string::npos) << e.message;
    }
  }

  std::unique_ptr<SecretServiceKeychain> connected(SecretServiceLimits limits = {}) {
    auto store = SecretServiceKeychain::connect(limits);
    EXPECT_TRUE(store->connected());
    return store;
  }

  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& e : logs_.at_level(log::Level::Warn)) out.push_back(e.message);
    return out;
  }

  static inline test::TempHome* root_ = nullptr;
  static inline test::PrivateSessionBus* bus_ = nullptr;
  static inline test::PrivateKeyring* keyring_ = nullptr;
  sim::FreshWorld world_;
  test::EnvGuard env_;
  test::LogCapture logs_;
  std::string service_;
};

TEST_F(SecretServiceTest, TheKeychainCallsKeepTheirMeaningsOnARealKeyring) {
  auto store = connected();
  EXPECT_EQ(count(logs_, kConnected), 1u);

  EXPECT_EQ(store->copy(service_, "acct").error(), kc::kItemNotFound);
  EXPECT_EQ(store->update(service_, "acct", "tok-a"), kc::kItemNotFound);
  EXPECT_EQ(store->remove(service_, "acct"), kc::kItemNotFound);
  EXPECT_FALSE(keyring_->lookup(service_, "acct")) << "update made an item";

  EXPECT_EQ(store->add(service_, "acct", "tok-a"), kc::kSuccess);
  EXPECT_EQ(keyring_->lookup(service_, "acct"), "tok-a");
  EXPECT_EQ(store->add(service_, "acct", "tok-b"), kc::kDuplicateItem);
  EXPECT_EQ(store->copy(service_, "acct").value(), "tok-a");
  // Another account of the same service is another item.
  EXPECT_EQ(store->copy(service_, "other").error(), kc::kItemNotFound);

  EXPECT_EQ(store->update(service_, "acct", "tok-b"), kc::kSuccess);
  EXPECT_EQ(store->copy(service_, "acct").value(), "tok-b");
  EXPECT_EQ(keyring_->lookup(service_, "acct"), "tok-b");

  EXPECT_EQ(store->remove(service_, "acct"), kc::kSuccess);
  EXPECT_EQ(store->copy(service_, "acct").error(), kc::kItemNotFound);
  EXPECT_FALSE(keyring_->lookup(service_, "acct"));
  // Replacing the secret left no second item behind.
  EXPECT_EQ(store->remove(service_, "acct"), kc::kItemNotFound);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(SecretServiceTest, SecretsAreBytesSharedWithOtherProgramsAndNeverInAFile) {
  auto store = connected();
  const std::string bytes("tok-\xC3\x28\0\xFF", 8);
  EXPECT_EQ(store->add(service_, "bytes", bytes), kc::kSuccess);
  EXPECT_EQ(store->copy(service_, "bytes").value(), bytes);

  // Stored by another program under the same service and account: the same password.
  ASSERT_TRUE(keyring_->store(service_, "theirs", "tok-stored-by-secret-tool"));
  EXPECT_EQ(store->copy(service_, "theirs").value(), "tok-stored-by-secret-tool");

  const std::string token = "tok-" + service_ + "-kept-on-disk-encrypted";
  EXPECT_EQ(store->add(service_, "plain", token), kc::kSuccess);
  EXPECT_EQ(keyring_->lookup(service_, "plain"), token);
  EXPECT_FALSE(test::any_file_holds(keyring_->files(), token));
  EXPECT_FALSE(test::any_file_holds(root_->root(), token));
}

TEST_F(SecretServiceTest, AServiceThatStopsAnsweringCostsEachCallItsLimitAndNoMore) {
  constexpr auto kLimit = 400ms;
  auto store = connected({5s, kLimit});
  ASSERT_EQ(store->add(service_, "acct", "tok-before"), kc::kSuccess);
  // Beside it a store whose calls wait as long as the service stays silent: its call, still
  // waiting, shows that the silence went on while each limited call went on.
  auto patient_store = connected({5s, std::chrono::hours(24)});

  keyring_->freeze();
  auto patient =
      std::async(std::launch::async, [&] { return patient_store->copy(service_, "acct"); });
  for (int call = 0; call < 3; ++call) {
    const auto start = Clock::now();
    kc::Status status = call == 0   ? store->copy(service_, "acct").error()
                        : call == 1 ? store->update(service_, "acct", "tok-lost")
                                    : store->remove(service_, "acct");
    const auto took = Clock::now() - start;
    EXPECT_EQ(status, kNoAnswer) << "call " << call;
    EXPECT_GE(took, kLimit) << "call " << call;
    // The caller goes on at its limit, however long the service stays silent.
    EXPECT_EQ(patient.wait_for(0s), std::future_status::timeout) << "call " << call;
  }
  EXPECT_EQ(logs_.messages_starting_with("Secret Service call timed out").size(), 3u);
  // Each gave up at the limit it was given, as the store read it.
  for (const auto& e : logs_.at_level(log::Level::Warn)) {
    if (e.message == "Secret Service call timed out") {
      EXPECT_EQ(e.field("limit_ms"), "400");
    }
  }
  EXPECT_EQ(store->message(kNoAnswer), "The Secret Service did not answer in time.");

  // Once it answers again, so does the store: the calls that were given up did nothing.
  keyring_->thaw();
  auto waited = patient.get();
  ASSERT_TRUE(waited.ok());
  EXPECT_EQ(waited.value(), "tok-before");
  EXPECT_EQ(store->copy(service_, "acct").value(), "tok-before");
  EXPECT_EQ(keyring_->lookup(service_, "acct"), "tok-before");
}

TEST_F(SecretServiceTest, TheRefreshTokenStoreKeepsItsTokenInTheDesktopKeyring) {
  os::desktop().keychain.open();
  const std::string current(auth::kKeychainService);
  const std::string legacy(auth::kLegacyKeychainService);
  const std::string account(auth::kKeychainAccount);

  auth::store_refresh("tok-signed-in");
  EXPECT_EQ(keyring_->lookup(current, account), "tok-signed-in");
  EXPECT_EQ(auth::load_refresh(), "tok-signed-in");
  EXPECT_EQ(os::sim::keychain().size(), 0u) << "the token went to the one-run store";

  // A token an older version left is moved into the current entry.
  auth::clear_refresh();
  ASSERT_TRUE(keyring_->store(legacy, account, "tok-older-version"));
  EXPECT_EQ(auth::load_refresh(), "tok-older-version");
  EXPECT_EQ(keyring_->lookup(current, account), "tok-older-version");
  EXPECT_FALSE(keyring_->lookup(legacy, account));

  auth::clear_refresh();
  EXPECT_FALSE(keyring_->lookup(current, account));
  EXPECT_FALSE(auth::load_refresh());
  EXPECT_TRUE(warnings().empty());
  auth::clear_refresh();
  EXPECT_EQ(warnings(),
            std::vector<std::string>{
                "keychain clear refresh: The specified item could not be found in the keyring."});
}

TEST(SecretServiceWithoutABus, NoSessionBusSaysSoOnceAndConnectsToNothing) {
  test::TempHome home;
  test::EnvGuard env;
  env.unset("DBUS_SESSION_BUS_ADDRESS");
  env.set("XDG_RUNTIME_DIR", home.runtime().string());
  test::LogCapture logs;
  // Limits no run outlasts: an answer at all is one given without waiting for them.
  auto store = SecretServiceKeychain::connect({std::chrono::hours(24), std::chrono::hours(24)});
  EXPECT_FALSE(store->connected());
  EXPECT_FALSE(store->connected());
  EXPECT_EQ(store->copy("tq-none", "acct").error(), kServiceFailed);

  auto lines = logs.at_level(log::Level::Info);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, kOneRun);
  EXPECT_EQ(lines[0].target, "talvo_quorl_client::os");
  EXPECT_NE(lines[0].field("reason").find("no session bus"), std::string::npos);
}

// Last in the file: the bus connection this leaves half-open is the process's session bus.
TEST(SecretServiceOnABusThatNeverAnswers, ConnectingReturnsAtOnceAndGivesUpAtItsLimit) {
  test::TempHome home;
  test::SilentBus silent(home.root() / "bus");
  test::EnvGuard env;
  env.set("DBUS_SESSION_BUS_ADDRESS", silent.address());
  test::LogCapture logs;

  // Far enough off that a loaded machine still returns from connect() before it.
  constexpr auto kLimit = 3s;
  const auto start = Clock::now();
  // The calls' limit out of reach: a call that waited for the bus would not return.
  auto store = SecretServiceKeychain::connect({kLimit, std::chrono::hours(24)});
  // The answer can only come at the limit, so none yet means connect() did not wait for it.
  EXPECT_EQ(count(logs, kOneRun), 0u);
  EXPECT_FALSE(store->connected());
  const auto took = Clock::now() - start;
  EXPECT_GE(took, kLimit);
  ASSERT_EQ(count(logs, kOneRun), 1u);
  for (const auto& e : logs.at_level(log::Level::Info)) {
    if (e.message == kOneRun) {
      EXPECT_NE(e.field("reason").find("within 3000 ms"), std::string::npos) << e.field("reason");
    }
  }
  EXPECT_EQ(store->add("tq-hung", "acct", "tok-x"), kServiceFailed);
}

}  // namespace
}  // namespace tq::os::linux_desktop
