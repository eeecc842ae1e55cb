// The settings' actions without a window and without an application object: a real settings file
// in a temporary home, a real key tap on the simulated keyboard, the HTTP peer and the simulated
// browser for the sign-in, virtual time on the main thread.

#include "settings/settings_actions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/main_thread.h"
#include "i18n/i18n.h"
#include "os/sim/browser.h"
#include "os/sim/bundle.h"
#include "os/sim/keyboard.h"
#include "os/sim/keychain.h"
#include "os/sim/privacy.h"
#include "os/sim/world.h"
#include "peers/api_peer.h"
#include "settings/permissions.h"
#include "settings/settings_world.h"
#include "support/eventually.h"
#include "support/mac_keys.h"
#include "system/platform.h"

namespace tq::settings {
namespace {

using namespace test::mac_key;

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Exercises the settings' actions, the shortcut recorder, the permission poll and the sign-in flow
// as plain objects, and reads the results from the shared config record, from the file loaded
// afresh and from the fixture's list of hook calls. The actions change the record, save it and
// then tell the program through the hooks, so the list shows both which hooks ran and in what
// order. The main thread's work moves when a test runs or advances `exec_`. The key tap works on a
// thread of its own, so a test waits for the tap's mode before it presses keys.
config::KeySet key_set(std::vector<std::uint16_t> codes) {
  return config::KeySet::from_codes(std::move(codes));
}

class SettingsActionsTest : public test_support::SettingsWorldTest {
 protected:
  // Every hook writes what it was told into `calls_`.
  SettingsHooks hooks() {
    // The hooks hold a bare `this`, so whatever receives them has to be gone before the fixture
    // is. The actions built here are locals of the test bodies, which meets that.
    SettingsHooks h;
    h.apply_theme = [this](const std::string& id, config::AppearanceMode mode) {
      calls_.push_back("theme " + id + " " + config::label(mode));
    };
    // Reads the file from inside the hook, next to the config it was handed. "saved ja held ja"
    // therefore proves that the save came before the call; a save made afterwards would leave the
    // previous code in the first half.
    h.apply_language = [this](const std::string& code, const config::Config& c) {
      calls_.push_back("language " + code + " saved " + config::Config::load().ui_language +
                       " held " + c.ui_language);
    };
    h.rebuild_menus = [this] { calls_.push_back("menus"); };
    h.relabel_windows = [this] { calls_.push_back("relabel"); };
    h.refresh_all_windows = [this] { calls_.push_back("refresh"); };
    h.restart_app = [this] { calls_.push_back("restart"); };
    return h;
  }

  // One list for all the hooks, so the order between different hooks is compared as well.
  Strings calls_;
};

// The cases run in order on one record and depend on each other: the appearance case expects
// "theme nord" because the theme case chose nord just before, and the reset case has something to
// undo because the trigger case stored right Control.
TEST_F(SettingsActionsTest, EachChangeIsInTheSettingsFileAtOnceAndReachesTheProgramInOrder) {
  const struct {
    const char* name;
    std::function<void(SettingsActions&)> change;
    std::function<bool(const config::Config&)> saved;
    Strings calls;
  } cases[] = {
      {"theme",
       [](auto& a) { a.set_theme("nord"); },
       [](const auto& c) { return c.theme == "nord"; },
       {"theme nord " + config::label(config::Config{}.appearance_mode)}},
      {"appearance",
       [](auto& a) { a.set_appearance_mode(config::AppearanceMode::Dark); },
       [](const auto& c) { return c.appearance_mode == config::AppearanceMode::Dark; },
       {"theme nord " + config::label(config::AppearanceMode::Dark)}},
      {"language",
       [](auto& a) { a.set_language("ja"); },
       [](const auto& c) { return c.ui_language == "ja"; },
       {"language ja saved ja held ja", "menus", "relabel", "refresh"}},
      {"clean-up",
       [](auto& a) { a.set_cleanup_style("asr"); },
       [](const auto& c) { return c.cleanup_style == "asr"; },
       {}},
      {"target",
       [](auto& a) { a.set_translation_target("de"); },
       [](const auto& c) { return c.translation_target_lang == "de"; },
       {}},
      {"sounds",
       [](auto& a) { a.set_play_sounds(false); },
       [](const auto& c) { return !c.play_sounds; },
       {}},
      {"mute",
       [](auto& a) { a.set_mute_while_recording(true); },
       [](const auto& c) { return c.mute_while_recording; },
       {}},
      {"receipt",
       [](auto& a) { a.set_receipt_enabled(false); },
       [](const auto& c) { return !c.quorl_receipt_enabled; },
       {}},
      {"trigger",
       [](auto& a) { a.set_trigger(TriggerKind::Correction, key_set({kRightControl})); },
       [](const auto& c) { return c.correction_trigger == key_set({kRightControl}); },
       {}},
      {"reset",
       [](auto& a) { a.reset_trigger(TriggerKind::Correction); },
       [](const auto& c) {
         // The default chord of the correction shortcut. It differs from the right Control stored
         // by the case before, so a reset that did nothing would fail here.
         return c.correction_trigger == key_set({kRightCommand, kRightOption});
       },
       {}},
      {"restart", [](auto& a) { a.restart_app(); }, [](const auto&) { return true; }, {"restart"}},
  };
  // No tap is passed, so the trigger cases also show that storing a shortcut does not depend on a
  // running tap.
  SettingsActions actions(config_, nullptr, hooks());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this a case would also see the calls of those before it. An empty expected list then
    // means that the change told the program nothing.
    calls_.clear();
    c.change(actions);
    EXPECT_TRUE(c.saved(*config_.borrow())) << "the record";
    // The executor is not run between the change and this load, so the save has to happen inside
    // the call itself; a save queued for later would be missed.
    EXPECT_TRUE(c.saved(config::Config::load())) << "the file";
    EXPECT_EQ(calls_, c.calls);
  }
}

// With no hook set, the actions have to pass over the missing ones. The restart and the refresh
// store nothing, so for them it is enough that the calls return.
TEST_F(SettingsActionsTest, WithoutHooksAChangeIsStillSaved) {
  SettingsActions actions(config_, nullptr, {});
  actions.set_theme("nord");
  actions.set_language("ja");
  actions.restart_app();
  actions.refresh_all_windows();
  EXPECT_EQ(config::Config::load().theme, "nord");
  EXPECT_EQ(config::Config::load().ui_language, "ja");
}

TEST_F(SettingsActionsTest, PushToTalkStartsItsHintAgainOnlyOnARealChangeAndReachesTheTap) {
  start_tap();
  ASSERT_TRUE(tap_in(os::TapOptions::ListenOnly));
  // Any count other than zero would do: it tells a hint that was started again (0) from one left
  // alone (2).
  config_.borrow_mut()->recording_hint_count = 2;
  SettingsActions actions(config_, tap_, hooks());
  actions.set_hold_to_talk(false);
  EXPECT_EQ(config_.borrow()->recording_hint_count, 2u) << "unchanged value";
  EXPECT_TRUE(calls_.empty()) << "nothing to redraw";
  // The commands of one press and release in toggle mode, kept as the yardstick. The same key has
  // to give something else once hold-to-talk is on, and an empty yardstick would make that
  // comparison say nothing.
  const std::vector<AppCommand> toggle = tap_keys({kRightCommand});
  ASSERT_FALSE(toggle.empty());

  actions.set_hold_to_talk(true);
  EXPECT_EQ(config_.borrow()->recording_hint_count, 0u);
  EXPECT_TRUE(config::Config::load().hold_to_talk);
  EXPECT_NE(tap_keys({kRightCommand}), toggle) << "the running tap holds to talk now";
  // Home's hint, in whichever window shows it, says to hold the key now.
  EXPECT_EQ(calls_, std::vector<std::string>{"refresh"});
}

TEST_F(SettingsActionsTest, ANewShortcutWorksOnTheRunningTapAndAnFnOneSuppressesThePicker) {
  start_tap();
  ASSERT_TRUE(tap_in(os::TapOptions::ListenOnly));
  SettingsActions actions(config_, tap_, hooks());
  // Shows that the tap reacts to the old shortcut at all; otherwise the silence expected from it
  // after the change would prove nothing.
  ASSERT_FALSE(tap_keys({kRightCommand}).empty()) << "the default shortcut";
  actions.set_trigger(TriggerKind::Dictation, key_set({kRightControl}));
  EXPECT_EQ(config::Config::load().trigger, key_set({kRightControl}));
  EXPECT_TRUE(tap_keys({kRightCommand}).empty()) << "the old one no longer does";
  EXPECT_FALSE(tap_keys({kRightControl}).empty()) << "the new one works at once";

  // Asks just for "not 1", so it leaves open what is read before the setting has been written.
  EXPECT_NE(platform::fn_emoji_suppressed(), 1);
  actions.set_trigger(TriggerKind::Translation, key_set({kFn}));
  EXPECT_EQ(platform::fn_emoji_suppressed(), 1);
  actions.reset_trigger(TriggerKind::Translation);
  // The shortcut is back to a default without Fn, yet the picker stays suppressed: resetting a
  // trigger does not undo the system setting.
  EXPECT_EQ(platform::fn_emoji_suppressed(), 1) << "nothing turns it back on";
}

// Two recorders share one tap, which serves the recording started last. The test follows who holds
// the tap through a replacement, a cancel by the recorder that was replaced, and the destruction
// of the one that holds it.
TEST_F(SettingsActionsTest, ARecorderGetsTheChordAndCancelsOnlyItsOwnRecording) {
  start_tap();
  ASSERT_TRUE(tap_in(os::TapOptions::ListenOnly));
  // Declared outside the block below, so it outlives `b` and can record again after `b` is
  // destroyed at the closing brace.
  ShortcutRecorder a(exec_, tap_);
  std::vector<config::KeySet> got;
  {
    ShortcutRecorder b(exec_, tap_);
    a.start([&](const config::KeySet& k) { got.push_back(k); });
    ASSERT_TRUE(tap_in(os::TapOptions::Filtering)) << "recording needs a consuming tap";
    b.start([&](const config::KeySet& k) { got.push_back(k); });  // replaces a's on the tap
    // Even after a turn of the main thread `a` is not told that it lost the tap: recording()
    // speaks of the recorder's own state, not of who holds the tap.
    exec_.run_until_idle();
    EXPECT_TRUE(a.recording()) << "a stays recording until its cancel";
    a.cancel();
    EXPECT_FALSE(a.recording());
    EXPECT_TRUE(b.recording());
    ASSERT_TRUE(tap_in(os::TapOptions::Filtering)) << "b's recording still holds the tap";
  }
  // b went with its recording: the keys are the triggers' again.
  ASSERT_TRUE(tap_in(os::TapOptions::ListenOnly));
  // `b` was never cancelled. Its destructor alone gave the tap back, otherwise this key would
  // still be swallowed.
  EXPECT_FALSE(tap_keys({kRightCommand}).empty());

  a.start([&](const config::KeySet& k) { got.push_back(k); });
  ASSERT_TRUE(tap_in(os::TapOptions::Filtering));
  EXPECT_TRUE(tap_keys({kLeftCommand, kA}).empty()) << "keys are swallowed while recording";
  // The chord reaches the recorder on the main thread, so the executor has to run before the
  // recorder stops and its callback has been called.
  exec_.run_until_idle();
  EXPECT_FALSE(a.recording());
  // All three starts append to the same list, so a single entry also proves that neither the
  // cancelled recording nor the destroyed one called back.
  EXPECT_EQ(got, (std::vector<config::KeySet>{key_set({kLeftCommand, kA})}));
}

// With a null tap there is nothing to deliver a chord. The recorder still counts as recording, so
// its owner can show that state and has to end it with cancel().
TEST_F(SettingsActionsTest, WithoutATapARecordingWaitsUntilItsCancel) {
  ShortcutRecorder r(exec_, nullptr);
  r.start([](const config::KeySet&) { FAIL() << "nothing records"; });
  exec_.run_until_idle();
  EXPECT_TRUE(r.recording());
  r.cancel();
  EXPECT_FALSE(r.recording());
}

TEST_F(SettingsActionsTest, ThePollTellsOfAChangeWithinSixHundredMillisecondsAndEndsWhenDropped) {
  // The permissions are set before start(), because the poll takes its first snapshot there:
  // last() is compared below before any time has passed.
  os::sim::world().set_accessibility_trusted(false);
  os::sim::privacy().set_microphone_status(0);
  int changes = 0;
  auto poll = std::make_unique<PermissionPoll>(exec_, nullptr, [&] { ++changes; });
  poll->start();
  // The first value is accessibility, refused above; the second is input monitoring, still
  // granted. With no tap the tap's status reads as Installed.
  EXPECT_EQ(poll->last(), (PermissionSnapshot{false, true, platform::TapStatus::Installed,
                                              platform::MicrophoneStatus::NotDetermined}));
  exec_.advance(600ms);
  EXPECT_EQ(changes, 0) << "nothing changed";

  // The changes add up, and each differs from the state before it: the microphone goes 0, 2, 1, 3.
  // The last one leaves it granted, which the check after the loop relies on.
  const struct {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"accessibility", [] { os::sim::world().set_accessibility_trusted(true); }},
      {"input monitoring", [] { os::sim::world().set_input_monitoring_granted(false); }},
      {"microphone refused", [] { os::sim::privacy().set_microphone_status(2); }},
      {"microphone restricted", [] { os::sim::privacy().set_microphone_status(1); }},
      {"microphone granted", [] { os::sim::privacy().set_microphone_status(3); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = changes;
    c.change();
    // Every case begins just after a poll: 600 ms have passed before the loop, and each case uses
    // 599 + 1 + 600 = 1200. The next look is therefore a full 600 ms away, silent at 599 and due
    // at 600.
    exec_.advance(599ms);
    EXPECT_EQ(changes, before);
    exec_.advance(1ms);
    EXPECT_EQ(changes, before + 1);
    exec_.advance(600ms);
    EXPECT_EQ(changes, before + 1) << "once per change";
  }
  EXPECT_EQ(poll->last().microphone, platform::MicrophoneStatus::Authorized);

  // Dropped with its next look still pending. Ten seconds would cover sixteen more looks; an idle
  // executor shows that none is left and none was scheduled anew.
  poll.reset();
  exec_.advance(10s);
  EXPECT_TRUE(exec_.idle()) << "the poll ended with its owner";
}

TEST_F(SettingsActionsTest, ThePollReadsTheTapsStatus) {
  os::sim::world().set_input_monitoring_granted(false);
  start_tap();
  // The status is set from the tap's own thread, which virtual time does not drive, so the test
  // waits for it.
  ASSERT_TRUE(test::eventually(
      [&] { return tap_->status() == platform::TapStatus::InputMonitoringMissing; }));
  EXPECT_EQ(read_permissions(tap_.get()).tap, platform::TapStatus::InputMonitoringMissing);
  EXPECT_EQ(read_permissions(nullptr).tap, platform::TapStatus::Installed);
}

// Declares the URL scheme that the deep link in the sign-in test below uses. Both sign-in tests
// install it before they start a flow.
const char* const kActionsDeclaringPlist =
    "<?xml version=\"1.0\"?><plist><dict><key>CFBundleURLSchemes</key><array>"
    "<string>talvoquorl</string></array></dict></plist>";

// The change callback is counted to show one call for the start and one for the timeout. No link
// arrives, so the 300 virtual seconds run out, and the second start has to clear the error at
// once, without any further time.
TEST_F(SettingsActionsTest, ASignInThatTimesOutSaysSoAndTheNextAttemptClearsIt) {
  os::sim::bundle().set_info_plist(kActionsDeclaringPlist);
  int changes = 0;
  SignInFlow flow(exec_, auth_, config_, {}, WaitLifetime::WithFlow, [&] { ++changes; });
  flow.start([] { FAIL() << "no sign-in"; });
  EXPECT_TRUE(flow.waiting());
  EXPECT_EQ(changes, 1);
  exec_.advance(300s);
  EXPECT_FALSE(flow.waiting());
  EXPECT_EQ(flow.error(), "Sign-in timed out. Please try again.");
  EXPECT_EQ(changes, 2);
  flow.start([] {});
  EXPECT_TRUE(flow.waiting());
  EXPECT_FALSE(flow.error());
}

TEST_F(SettingsActionsTest, ASignInSignsInWhileTheFlowLivesOrBeyondItWhereAsked) {
  os::sim::bundle().set_info_plist(kActionsDeclaringPlist);
  auto [links, links_rx] = base::make_channel<std::string>();
  login::DeepLinkTask task =
      login::deep_link_task(std::move(links_rx), auth_, config_, exec_, background_);
  // One sign-in takes three turns: the main thread takes the link and queues the exchange, the
  // background executor makes the blocking request, and the main thread stores the result. Leaving
  // out the last run would leave the account unset.
  auto finish_in_browser = [&] {
    links.send("talvoquorl://auth/?code=the-code");
    exec_.run_until_idle();
    background_.run_all();
    exec_.run_until_idle();
  };
  for (WaitLifetime lifetime : {WaitLifetime::WithFlow, WaitLifetime::BeyondFlow}) {
    const bool beyond = lifetime == WaitLifetime::BeyondFlow;
    SCOPED_TRACE(beyond ? "beyond the flow" : "with the flow");
    // Both rounds share the record and the file, so the account is wiped from both; otherwise the
    // second round would pass on what the first one stored.
    auth_.borrow_mut()->clear();
    config_.borrow_mut()->account_email.reset();
    config_.borrow()->save();
    Strings seen;
    {
      SignInFlow flow(exec_, auth_, config_, {}, lifetime, [] {});
      flow.start([&] { seen.push_back("signed in"); }, [&] { seen.push_back("afterwards"); });
      // With the flow, the browser answers while the flow is alive. In the other round the flow is
      // destroyed at the brace first, and the answer comes after it.
      if (!beyond) {
        finish_in_browser();
        EXPECT_FALSE(flow.waiting());
        EXPECT_FALSE(flow.error());
      }
    }
    if (beyond) finish_in_browser();
    EXPECT_EQ(auth_.borrow()->email(), peers::ApiPeer::kEmail);
    EXPECT_EQ(config::Config::load().account_email, peers::ApiPeer::kEmail);
    // The first callback belongs to the flow and is dropped with it. The second runs in both
    // rounds, and after the first one where both run.
    EXPECT_EQ(seen, beyond ? Strings{"afterwards"} : (Strings{"signed in", "afterwards"}));
  }
}

}  // namespace
}  // namespace tq::settings
