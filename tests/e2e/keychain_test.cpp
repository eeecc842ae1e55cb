// The sign-in as the desktop keeps it: the refresh token in the Secret Service of a private
// session bus (GNOME Keyring) across a restart of the program; and where no Secret Service
// answers (no bus, a bus without one, a bus that never answers), the sign-in of one run, said
// once in the log.

#include <memory>
#include <string>

#include "base/files.h"
#include "browser_login.h"
#include "e2e/e2e_fixture.h"
#include "support/private_keyring.h"

namespace tq::e2e {
namespace {

const std::string kKeychainMine = "the person's own copied words";
constexpr const char* kKept =
    " INFO talvo_quorl_client::os: keychain: the desktop's Secret Service keeps the sign-in";
constexpr const char* kOneRun =
    " INFO talvo_quorl_client::os: keychain: no Secret Service answered; a sign-in is kept for "
    "this run only";

class KeptSignIn : public E2eTest {
 protected:
  // The bus and its keyring outlive each run of the program, as a desktop session does.
  void start_desktop_keyring() {
    bus_ = std::make_unique<test::PrivateSessionBus>(home_.root() / "bus");
    keyring_ = std::make_unique<test::PrivateKeyring>(*bus_, home_.root() / "keyring");
    launch_env_["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
  }

  std::string program_arguments() const {
    auto text = base::read_file("/proc/" + std::to_string(program_->pid()) + "/cmdline");
    return text ? text.value() : std::string();
  }

  // A new user signs in in the onboarding; the log says once why the sign-in lasts this run.
  void expect_sign_in_for_one_run(const std::string& reason) {
    ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
    EXPECT_EQ(log_count(kOneRun), 1u) << log_text();
    EXPECT_EQ(log_count(kOneRun + std::string(" reason=\"") + reason), 1u) << log_text();
    EXPECT_EQ(log_count("keychain store refresh failed"), 0u);
  }

  std::unique_ptr<test::PrivateSessionBus> bus_;
  std::unique_ptr<test::PrivateKeyring> keyring_;
};

TEST_F(KeptSignIn, ASignInKeptByTheDesktopKeyringOutlastsARestart) {
  start_desktop_keyring();
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  const auto stored = keyring_->lookup("talvo-quorl", "refresh_token");
  ASSERT_TRUE(stored) << log_text();
  EXPECT_EQ(stored->rfind("dev-refresh-", 0), 0u);
  EXPECT_EQ(program_arguments().find(*stored), std::string::npos);
  stop();

  // The same desktop session, a new run: the first refresh uses the token the first run stored.
  ASSERT_NO_FATAL_FAILURE(launch());
  copy_as_the_person(kKeychainMine);
  focus_editor();
  speak();
  expect_pasted(kSpoken, kKeychainMine);
  expect_one_ok_row(kSpoken);
  auto refreshes = api_.requests_to("/api/v1/token");
  ASSERT_FALSE(refreshes.empty()) << log_text();
  EXPECT_EQ(refreshes.front().form()["refresh_token"], *stored);
  EXPECT_EQ(api_.requests_to("/app/login").size(), 1u) << "asked to sign in again";
  EXPECT_EQ(config_text("account_email"), std::string(devserver::kTestAccountEmail));
  EXPECT_EQ(program_arguments().find(*stored), std::string::npos);

  EXPECT_EQ(log_count(kKept), 2u) << log_text();
  EXPECT_EQ(log_count("keychain: no Secret Service"), 0u);
  EXPECT_EQ(log_count("Secret Service call"), 0u) << log_text();
  // The keyring's own file is encrypted; no other file holds it either. The log and the
  // program's output are scanned at the end.
  EXPECT_FALSE(test::any_file_holds(home_.root(), *stored));
}

TEST_F(KeptSignIn, WithoutASessionBusTheSignInLastsOneRunAsBefore) {
  ASSERT_NO_FATAL_FAILURE(expect_sign_in_for_one_run("no session bus"));
  stop();
  EXPECT_EQ(config_text("account_email"), std::string(devserver::kTestAccountEmail));

  // The settings still name the account, but the token went with the run: the first refresh
  // signs the user out and asks for a sign-in.
  ASSERT_NO_FATAL_FAILURE(launch());
  focus_editor();
  tap({kRightCommand});
  EXPECT_TRUE(wait_until([&] { return config_text("account_email").empty(); })) << log_text();
  EXPECT_TRUE(api_.requests_to("/api/v1/token").empty());
  EXPECT_TRUE(stream_.connections().empty());
  EXPECT_EQ(log_count(kOneRun), 2u);
}

TEST_F(KeptSignIn, ABusWithoutASecretServiceKeepsTheSignInForOneRun) {
  bus_ = std::make_unique<test::PrivateSessionBus>(home_.root() / "bus");
  launch_env_["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
  expect_sign_in_for_one_run("no Secret Service on the session bus");
}

TEST_F(KeptSignIn, ABusThatNeverAnswersHoldsNeitherStartUpNorTheSignIn) {
  test::SilentBus silent(home_.root() / "silent-bus");
  launch_env_["DBUS_SESSION_BUS_ADDRESS"] = silent.address();
  expect_sign_in_for_one_run("the session bus or its Secret Service did not answer within 5000 ms");
}

}  // namespace
}  // namespace tq::e2e
