// The desktop portals' roads of a Wayland desktop without a virtual keyboard for clients (GNOME,
// KDE): the keys through RemoteDesktop with the person's consent, the triggers through
// GlobalShortcuts. Each test has its own process, so its own private bus and the program's one
// portal connection on it. Through the real xdg-desktop-portal frontend (with a backend of the
// test's own): consent granted, refused, revoked mid-run, the session closed by the desktop and
// reopened outside a paste, the keys in order, the shortcuts driving a take in both modes.
// Through a frontend peer of the test's own, for the restore tokens the installed frontend does
// not have: a token kept across a restart of the program, a stale token replaced, a refusal
// removing it. A restart is this binary run again as the program's stand-in
// (--portal-run DATA_DIR), which does what a start of the program does with the portals.

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/app_command.h"
#include "os/portal/parts.h"
#include "os/portal/portal.h"
#include "portal_session.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "system/bound_trigger.h"

namespace tq {
namespace portal_roads {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Keys = std::vector<std::pair<int, unsigned>>;

constexpr auto kLimit = 20s;
constexpr int kCtrl = 29, kShift = 42, kV = 47;
constexpr std::uint16_t kMacV = 9;

std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

// The lone Shift a session starts with, then Ctrl+V pressed and let go.
const Keys kShiftThenPaste{{kShift, 1}, {kShift, 0}, {kCtrl, 1}, {kV, 1}, {kV, 0}, {kCtrl, 0}};

class PortalRoads : public ::testing::Test {
 protected:
  void start(test::PortalSession::Frontend frontend) {
    desktop_ = std::make_unique<test::PortalSession>(home_.root() / "desktop", frontend);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", desktop_->address().c_str(), 1);
    keys_ = os::portal::keys_part([]() -> std::optional<std::string> { return std::nullopt; });
    permissions_ = os::portal::permissions_part({});
    os::portal::start(data_dir());
  }
  fs::path data_dir() const { return home_.root() / "data"; }
  fs::path token_file() const { return data_dir() / "remote-desktop-token"; }

  static bool consent_is(os::portal::Consent c) {
    return os::portal::wait_for([c] { return os::portal::consent() == c; }, kLimit);
  }
  bool keys_are(const Keys& want) {
    return test::eventually([&] { return desktop_->keys() == want; }, kLimit);
  }
  void paste() {
    const auto source = keys_.source_create_hid_system_state();
    ASSERT_TRUE(source);
    keys_.post_hid(*keys_.keyboard_event_create(*source, kMacV, true));
    keys_.post_hid(*keys_.keyboard_event_create(*source, kMacV, false));
  }
  std::vector<AppCommand> commands(std::size_t n) {
    std::vector<AppCommand> out;
    (void)test::eventually(
        [&] {
          while (auto c = receiver_.try_recv()) out.push_back(*c);
          return out.size() >= n;
        },
        kLimit);
    return out;
  }
  // The shortcuts' events go where the program sends the trigger program's.
  void receive(bool hold_to_talk) {
    auto [sender, receiver] = make_command_channel();
    receiver_ = std::move(receiver);
    auto triggers = std::make_shared<platform::BoundTriggerReceiver>(
        [hold_to_talk] { return hold_to_talk; }, std::move(sender));
    os::portal::set_bound_trigger_handler(
        [triggers](const os::BoundTriggerEvent& event) { return triggers->take(event); });
  }

  test::TempHome home_;
  std::unique_ptr<test::PortalSession> desktop_;
  os::SyntheticEventsPart keys_{};
  os::PermissionsPart permissions_{};
  CommandReceiver receiver_;
};

TEST_F(PortalRoads, TheRealFrontendOffersBothAndTheConsentGrantedTypesThePasteInOrder) {
  start(test::PortalSession::Frontend::Real);
  const auto offered = os::portal::offered();
  EXPECT_GE(offered.remote_desktop, 1u);
  EXPECT_GE(offered.global_shortcuts, 1u);
  EXPECT_EQ(offered.clipboard, 0u) << "1.16 has no Clipboard portal";
  EXPECT_FALSE(permissions_.accessibility_trusted());
  EXPECT_TRUE(keys_.cannot_post(os::KeyEvent{os::kEventKeyDown, kMacV, 0, 0}));

  // The onboarding's button asks; the desktop shows its dialog once and the person grants.
  EXPECT_FALSE(permissions_.accessibility_trusted_with_prompt());
  ASSERT_TRUE(consent_is(os::portal::Consent::Granted));
  EXPECT_TRUE(permissions_.accessibility_trusted());
  EXPECT_EQ(keys_.cannot_post(os::KeyEvent{os::kEventKeyDown, kMacV, 0, 0}), std::nullopt);
  paste();
  // The backend answers the first of a run of keys last: any key sent before its predecessor
  // was answered would arrive out of order.
  EXPECT_TRUE(keys_are(kShiftThenPaste));
  EXPECT_EQ(desktop_->dialogs(), 1u);
  EXPECT_FALSE(fs::exists(token_file())) << "version 1 keeps no consent";
}

// The session's first keys are answered slowly: a paste the moment the consent is granted still
// types after the lone Shift, never in among it.
TEST_F(PortalRoads, APasteAtTheGrantTypesAfterTheSessionsFirstShift) {
  start(test::PortalSession::Frontend::Peer);
  EXPECT_FALSE(permissions_.accessibility_trusted_with_prompt());
  // Looked at as a take's end looks, not woken by the program's word of the change.
  ASSERT_TRUE(test::eventually([] { return os::portal::consent() == os::portal::Consent::Granted; },
                               kLimit));
  paste();
  EXPECT_TRUE(keys_are(kShiftThenPaste));
}

TEST_F(PortalRoads, ARefusedConsentIsNotGrantedAndTypesNothing) {
  start(test::PortalSession::Frontend::Real);
  desktop_->set_consent("refuse");
  EXPECT_FALSE(permissions_.accessibility_trusted_with_prompt());
  ASSERT_TRUE(consent_is(os::portal::Consent::NotGranted));
  EXPECT_FALSE(permissions_.accessibility_trusted());
  const auto why = keys_.cannot_post(os::KeyEvent{os::kEventKeyDown, kMacV, 0, 0});
  ASSERT_TRUE(why);
  EXPECT_NE(why->find("not granted"), std::string::npos) << *why;
  EXPECT_FALSE(keys_.source_create_hid_system_state());
  EXPECT_EQ(desktop_->keys(), Keys{});
}

TEST_F(PortalRoads, AConsentRevokedMidRunIsNotGrantedAfterTheReopenIsRefused) {
  start(test::PortalSession::Frontend::Real);
  (void)permissions_.accessibility_trusted_with_prompt();
  ASSERT_TRUE(consent_is(os::portal::Consent::Granted));
  desktop_->set_consent("refuse");
  desktop_->close_sessions();
  ASSERT_TRUE(consent_is(os::portal::Consent::NotGranted));
  EXPECT_EQ(desktop_->dialogs(), 2u);
  EXPECT_FALSE(permissions_.accessibility_trusted());
  EXPECT_TRUE(keys_.cannot_post(os::KeyEvent{os::kEventKeyDown, kMacV, 0, 0}));
}

TEST_F(PortalRoads, TheSessionClosedDuringAPasteIsReopenedOnlyOnceTheChordIsLetGo) {
  start(test::PortalSession::Frontend::Real);
  (void)permissions_.accessibility_trusted_with_prompt();
  ASSERT_TRUE(consent_is(os::portal::Consent::Granted));
  ASSERT_TRUE(keys_are({{kShift, 1}, {kShift, 0}}));
  const auto source = keys_.source_create_hid_system_state();
  ASSERT_TRUE(source);
  keys_.post_hid(*keys_.keyboard_event_create(*source, kMacV, true));
  desktop_->close_sessions();
  ASSERT_TRUE(os::portal::wait_for(
      [] { return os::portal::consent() != os::portal::Consent::Granted; }, kLimit));
  // No dialog while the chord is down: it would take the focus from the paste's target.
  EXPECT_EQ(desktop_->dialogs(), 1u);
  EXPECT_NE(os::portal::consent(), os::portal::Consent::Asking);
  keys_.post_hid(*keys_.keyboard_event_create(*source, kMacV, false));
  ASSERT_TRUE(consent_is(os::portal::Consent::Granted));
  EXPECT_EQ(desktop_->dialogs(), 2u);
  paste();
  Keys want{{kShift, 1}, {kShift, 0}, {kCtrl, 1}, {kV, 1}};
  want.insert(want.end(), kShiftThenPaste.begin(), kShiftThenPaste.end());
  EXPECT_TRUE(keys_are(want));
}

TEST_F(PortalRoads, TheShortcutsAreBoundWithTheDefaultKeysAndShowWhatTheDesktopAssigned) {
  start(test::PortalSession::Frontend::Real);
  // Listed at start: the desktop keeps none for the program yet.
  EXPECT_FALSE(permissions_.input_monitoring_granted());
  desktop_->set_assigned("translation", "Ctrl+Alt+T");
  permissions_.request_input_monitoring();
  ASSERT_TRUE(os::portal::wait_for([] { return os::portal::shortcuts_bound(); }, kLimit));
  EXPECT_TRUE(permissions_.input_monitoring_granted());
  std::map<std::string, std::string> assigned;
  for (const auto& s : os::portal::assigned_shortcuts()) assigned[s.id] = s.trigger_description;
  EXPECT_EQ(assigned, (std::map<std::string, std::string>{{"correction", "LOGO+Alt_R"},
                                                          {"dictation", "Super_R"},
                                                          {"translation", "Ctrl+Alt+T"}}));
  EXPECT_FALSE(os::portal::shortcuts_dialog_offered()) << "version 1 has no dialog of its own";
}

struct ModeCase {
  bool hold_to_talk;
  std::vector<AppCommand> after_press;
  std::vector<AppCommand> after_release;
  std::vector<AppCommand> after_correction;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << (c.hold_to_talk ? "hold-to-talk" : "toggle");
}

class PortalShortcutModes : public PortalRoads, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(PortalShortcutModes, ActivatedAndDeactivatedDriveATakeAsTheTapsKeysDo) {
  const ModeCase& c = GetParam();
  start(test::PortalSession::Frontend::Real);
  receive(c.hold_to_talk);
  permissions_.request_input_monitoring();
  ASSERT_TRUE(os::portal::wait_for([] { return os::portal::shortcuts_bound(); }, kLimit));
  desktop_->activate("dictation");
  EXPECT_EQ(commands(c.after_press.size()), c.after_press);
  desktop_->deactivate("dictation");
  EXPECT_EQ(commands(c.after_release.size()), c.after_release);
  // The correction's shortcut: its own command, never a dictation first.
  desktop_->activate("correction");
  desktop_->deactivate("correction");
  EXPECT_EQ(commands(c.after_correction.size()), c.after_correction);
}

INSTANTIATE_TEST_SUITE_P(
    BothModes, PortalShortcutModes,
    ::testing::Values(ModeCase{true,
                               {AppCommand::ToggleDictation},
                               {AppCommand::ToggleDictation},
                               {AppCommand::Correct, AppCommand::Correct}},
                      ModeCase{false, {}, {AppCommand::ToggleDictation}, {AppCommand::Correct}}),
    [](const auto& info) { return info.param.hold_to_talk ? "HoldToTalk" : "Toggle"; });

// The program's start with the portals, in a process of its own: what it printed, its status.
struct Started {
  bool granted = false;
  std::string output;
};

class PortalTokens : public PortalRoads {
 protected:
  // `ask`: as the onboarding's button asks where no consent is kept; otherwise the start alone.
  Started run_program(bool ask = true) {
    auto env =
        test::program_env(home_.root().string(), home_.tmp().string(), home_.root().string());
    env["DBUS_SESSION_BUS_ADDRESS"] = desktop_->address();
    test::ChildProcess child(self_path(), env,
                             {"--portal-run", data_dir().string(), ask ? "ask" : "start"});
    const auto status = child.wait_exit(kLimit);
    Started run;
    run.output = child.output();
    run.granted = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    return run;
  }
  std::string kept_token() const {
    std::ifstream in(token_file());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(PortalTokens, TheConsentKeptAcrossARestartAsksNothingAndItsTokenIsReplaced) {
  desktop_ = std::make_unique<test::PortalSession>(home_.root() / "desktop",
                                                   test::PortalSession::Frontend::Peer);
  const Started first = run_program();
  ASSERT_TRUE(first.granted) << first.output;
  EXPECT_EQ(desktop_->dialogs(), 1u);
  ASSERT_TRUE(fs::exists(token_file()));
  struct stat st {};
  ASSERT_EQ(::stat(token_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the token is the person's alone";
  const std::string token = kept_token();
  EXPECT_EQ(desktop_->tokens(), std::vector<std::string>{token});

  const Started second = run_program();
  ASSERT_TRUE(second.granted) << second.output;
  EXPECT_EQ(desktop_->dialogs(), 1u) << "the kept consent asked nothing";
  EXPECT_NE(kept_token(), token) << "each Start's token replaces the kept one";
  EXPECT_EQ(desktop_->tokens(), std::vector<std::string>{kept_token()});
  EXPECT_EQ(desktop_->keys(), (Keys{{kShift, 1}, {kShift, 0}, {kShift, 1}, {kShift, 0}}));
  // Named by its desktop entry each time, as a run from a terminal is too.
  EXPECT_EQ(desktop_->app_ids(),
            (std::vector<std::string>{TQ_BUNDLE_IDENTIFIER, TQ_BUNDLE_IDENTIFIER}));
}

TEST_F(PortalTokens, AStaleTokenGivesTheDialogAgainAndIsReplaced) {
  desktop_ = std::make_unique<test::PortalSession>(home_.root() / "desktop",
                                                   test::PortalSession::Frontend::Peer);
  ASSERT_TRUE(run_program().granted);
  const std::string token = kept_token();
  desktop_->forget_tokens();
  const Started again = run_program();
  ASSERT_TRUE(again.granted) << again.output;
  EXPECT_EQ(desktop_->dialogs(), 2u);
  EXPECT_NE(kept_token(), token);
  EXPECT_EQ(desktop_->tokens(), std::vector<std::string>{kept_token()});
}

TEST_F(PortalTokens, ARefusalRemovesTheKeptTokenAndIsNotGranted) {
  desktop_ = std::make_unique<test::PortalSession>(home_.root() / "desktop",
                                                   test::PortalSession::Frontend::Peer);
  ASSERT_TRUE(run_program().granted);
  desktop_->forget_tokens();
  desktop_->set_consent("refuse");
  const Started refused = run_program();
  EXPECT_FALSE(refused.granted) << refused.output;
  EXPECT_NE(refused.output.find("not granted"), std::string::npos) << refused.output;
  EXPECT_FALSE(fs::exists(token_file()));
  EXPECT_FALSE(fs::exists(data_dir() / "remote-desktop-granted"));
}

// The installed frontend keeps no token: a consent granted once starts the next run's session at
// its start (the desktop asks again then, outside any paste), not at the first paste.
TEST_F(PortalTokens, WithoutTokensAnEarlierConsentStartsTheSessionAtStart) {
  desktop_ = std::make_unique<test::PortalSession>(home_.root() / "desktop",
                                                   test::PortalSession::Frontend::Real);
  const Started never_asked = run_program(false);
  EXPECT_FALSE(never_asked.granted) << never_asked.output;
  EXPECT_EQ(desktop_->dialogs(), 0u);
  ASSERT_TRUE(run_program(true).granted);
  EXPECT_FALSE(fs::exists(token_file()));
  const Started again = run_program(false);
  ASSERT_TRUE(again.granted) << again.output;
  EXPECT_EQ(desktop_->dialogs(), 2u);
}

// The program's start with the portals, then with `ask` the onboarding's button where the start
// asked nothing; exits 0 once the consent is granted, 1 when it is not (or nobody was asked).
int portal_run(const fs::path& data_dir, bool ask) {
  os::portal::start(data_dir);
  if (ask && os::portal::consent() == os::portal::Consent::NotAsked)
    os::portal::start_remote_desktop();
  const bool decided = os::portal::wait_for(
      [] {
        const auto c = os::portal::consent();
        return c == os::portal::Consent::Granted || c == os::portal::Consent::NotGranted ||
               c == os::portal::Consent::NotAsked;
      },
      kLimit);
  const bool granted = decided && os::portal::consent() == os::portal::Consent::Granted;
  std::cout << (granted ? "granted" : "not granted") << std::endl;
  return granted ? 0 : 1;
}

}  // namespace portal_roads
}  // namespace tq

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--portal-run")
    return tq::portal_roads::portal_run(argv[2], std::string(argv[3]) == "ask");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
