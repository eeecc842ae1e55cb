/*
 * Drives the keyboard tap through a simulated keyboard and checks which keys it swallows, which
 * commands it sends, and how its thread installs, repairs and removes the tap. A typical test
 * starts the tap with a trigger configuration, waits until the simulator shows it installed, then
 * presses keys and drains the command channel. The thread's waits run on a manual clock shared
 * with the test, so retries and time limits are stepped through exactly; real time serves as an
 * upper limit when waiting for the thread to get somewhere. Teardown insists that the thread and
 * its sender are gone, so nothing runs on into the next test.
 */
#include "system/key_tap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "os/desktop.h"
#include "os/keyboard_events.h"
#include "os/sim/keyboard.h"
#include "os/sim/world.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/mac_keys.h"
#include "support/manual_tap_clock.h"
#include "system/bound_trigger.h"
#include "system/platform.h"

namespace tq {
namespace {

using namespace test::mac_key;

using namespace std::chrono_literals;
using platform::TapStatus;
using platform::TriggerConfig;

// Real time, not the manual clock: how long installed() waits for the tap thread before it reports
// failure.
constexpr auto kRealLimit = 5s;

using test::ManualTapClock;

config::KeySet keys(std::vector<std::uint16_t> codes) {
  return config::KeySet::from_codes(std::move(codes));
}

// The defaults: dictation right Command, correction right Command + right Option, translation
// right Option.
TriggerConfig default_triggers(bool hold_to_talk = false) {
  return {keys({kRightCommand}), keys({kRightCommand, kRightOption}), keys({kRightOption}),
          hold_to_talk};
}

// The correction and translation sets stay empty, so only the dictation trigger can fire.
TriggerConfig only_trigger(std::vector<std::uint16_t> codes, bool hold_to_talk = false) {
  return {keys(std::move(codes)), {}, {}, hold_to_talk};
}

using test::eventually;

// Each name is followed by a newline, so a search for a name plus newline also proves that the
// name ends there.
std::string thread_names() {
  std::string names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names += name + "\n";
  }
  return names;
}

// Owns one tap at a time and the channel it reports to. The chord and time-out tests call
// TearDown() and SetUp() themselves to start over between cases, so both must also work in the
// middle of a test and when no tap was started.
class KeyTapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [sender, receiver] = make_command_channel();
    sender_ = std::move(sender);
    receiver_ = std::move(receiver);
  }

  void TearDown() override {
    if (handle_) handle_->shutdown();
    handle_.reset();
    // The channel is finished only when no sender is left, and a test that never started a tap
    // still holds this one.
    sender_ = CommandSender();
    // Ends a thread that kept running after shutdown(), such as the one told to ignore run-loop
    // stops.
    os::sim::keyboard().stop_run_loops();
    // A thread left behind by a test is gone (with its sender) before the next test starts.
    EXPECT_TRUE(eventually([&] {
      (void)sent();
      return receiver_.finished();
    }));
  }

  // Moves the sender into the tap, so a second start needs a new SetUp(). It does not wait for the
  // tap to be installed, which the permission and failure tests rely on.
  void start(TriggerConfig config) {
    handle_ = platform::start_trigger_tap(std::move(sender_), std::move(config), clock_);
  }

  // True once exactly one tap is live, enabled and of the given kind. After a change of kind it
  // therefore also proves that the old tap is gone.
  bool installed(os::TapOptions options) {
    return os::sim::keyboard().wait_until(
        [&] {
          auto live = os::sim::keyboard().live_taps();
          return live.size() == 1 && live[0].options == options && live[0].enabled;
        },
        kRealLimit);
  }

  void start_installed(TriggerConfig config) {
    // Worked out before the configuration is moved away in the next line.
    const bool consuming = platform::needs_consuming_tap(config);
    start(std::move(config));
    ASSERT_TRUE(installed(consuming ? os::TapOptions::Filtering : os::TapOptions::ListenOnly));
  }

  std::vector<AppCommand> sent() {
    std::vector<AppCommand> out;
    while (auto c = receiver_.try_recv()) out.push_back(*c);
    return out;
  }

  // The tap thread sleeps in steps of 100 ms, ten to a wait. Ends the running sleep and sees
  // the thread start its next one.
  void next_sleep() {
    // Counted before the clock moves: the thread may wake and sleep again at once, and a count
    // taken afterwards would miss that sleep and wait for another.
    const std::uint64_t seen = clock_->sleeps_started();
    clock_->advance(100ms);
    ASSERT_TRUE(clock_->wait_for_sleep_after(seen));
  }
  // Ends the running wait; the thread then goes on (and may start another wait).
  void end_wait() {
    // Nine checked steps, then a tenth with no check for another sleep: after 10 x 100 ms = 1 s
    // the thread may have installed a tap and stopped sleeping.
    for (int i = 0; i < 9; ++i) next_sleep();
    clock_->advance(100ms);
  }
  // For a retry that is expected to fail: the tenth step also needs a new sleep, so on return the
  // attempt is over and the next wait has begun.
  void end_wait_into_next() {
    for (int i = 0; i < 10; ++i) next_sleep();
  }

  // Shared with the tap, so it lives as long as either side uses it. Time stands still unless a
  // test advances it.
  std::shared_ptr<ManualTapClock> clock_ = std::make_shared<ManualTapClock>();
  // First: the desktop outlives everything the test builds on it.
  os::sim::FreshWorld world_;
  CommandSender sender_;
  CommandReceiver receiver_;
  std::shared_ptr<platform::TapHandle> handle_;
};

// --- Trigger matching through the keyboard ---------------------------------------------------

enum class Key { Down, Up };
// One key change and exactly the commands it must send; an empty list means it must send none.
struct Step {
  Key action;
  std::uint16_t code;
  std::vector<AppCommand> expected;
};
// The steps build on each other: a key pressed in one stays held until a later step releases it.
struct ChordCase {
  const char* name;
  TriggerConfig config;
  std::vector<Step> steps;
};

const AppCommand kToggle = AppCommand::ToggleDictation;
const AppCommand kCorrect = AppCommand::Correct;
const AppCommand kTranslate = AppCommand::Translate;

// In toggle mode the tap gathers the keys of a chord and decides at the last key-up. In
// hold-to-talk mode it compares the held keys after each change and sends the same command for
// press and release, so {kToggle, kCorrect} on right Option means dictation released, then
// correction pressed.
std::vector<ChordCase> chord_cases() {
  return {
      {"toggle: right Command fires once, on its release",
       default_triggers(),
       {{Key::Down, kRightCommand, {}}, {Key::Up, kRightCommand, {kToggle}}}},
      {"toggle: right Command then right Option is the correction",
       default_triggers(),
       {{Key::Down, kRightCommand, {}},
        {Key::Down, kRightOption, {}},
        {Key::Up, kRightOption, {}},
        {Key::Up, kRightCommand, {kCorrect}}}},
      {"toggle: the chord is everything pressed, released in any order",
       default_triggers(),
       {{Key::Down, kRightCommand, {}},
        {Key::Down, kRightOption, {}},
        {Key::Up, kRightCommand, {}},
        {Key::Up, kRightOption, {kCorrect}}}},
      {"toggle: an extra key makes a chord that is no trigger",
       default_triggers(),
       {{Key::Down, kRightCommand, {}},
        {Key::Down, kA, {}},
        {Key::Up, kA, {}},
        {Key::Up, kRightCommand, {}}}},
      {"toggle: the left Command is not the right one",
       default_triggers(),
       {{Key::Down, kLeftCommand, {}}, {Key::Up, kLeftCommand, {}}}},
      {"toggle: Fn alone", only_trigger({kFn}), {{Key::Down, kFn, {}}, {Key::Up, kFn, {kToggle}}}},
      {"toggle: Space with left Control",
       only_trigger({kSpace, kLeftControl}),
       {{Key::Down, kLeftControl, {}},
        {Key::Down, kSpace, {}},
        {Key::Up, kSpace, {}},
        {Key::Up, kLeftControl, {kToggle}}}},
      {"hold: each change of the matching trigger releases the old and presses the new",
       default_triggers(true),
       {{Key::Down, kRightCommand, {kToggle}},
        {Key::Down, kRightOption, {kToggle, kCorrect}},
        {Key::Up, kRightOption, {kCorrect, kToggle}},
        {Key::Up, kRightCommand, {kToggle}}}},
      {"hold: releasing right Command first hands over to the translation",
       default_triggers(true),
       {{Key::Down, kRightCommand, {kToggle}},
        {Key::Down, kRightOption, {kToggle, kCorrect}},
        {Key::Up, kRightCommand, {kCorrect, kTranslate}},
        {Key::Up, kRightOption, {kTranslate}}}},
      {"hold: an extra key releases the trigger",
       default_triggers(true),
       {{Key::Down, kRightCommand, {kToggle}},
        {Key::Down, kA, {kToggle}},
        {Key::Up, kA, {kToggle}},
        {Key::Up, kRightCommand, {kToggle}}}},
      // The right Command's release still carries the Command flag while the left one is down,
      // so it counts as held until a flags-changed event comes without the flag.
      {"hold: right Command stays held while left Command is down",
       only_trigger({kLeftCommand}, true),
       {{Key::Down, kLeftCommand, {kToggle}},
        {Key::Down, kRightCommand, {kToggle}},
        {Key::Up, kRightCommand, {}},
        {Key::Up, kLeftCommand, {}}}},
  };
}

TEST_F(KeyTapTest, ChordTablesForToggleAndHoldToTalk) {
  for (const ChordCase& c : chord_cases()) {
    SCOPED_TRACE(c.name);
    // Each case gets a new tap and channel, so held keys and queued commands do not carry over.
    // The first round finds no tap, just the unused channel from SetUp().
    TearDown();
    SetUp();
    start_installed(c.config);
    for (const Step& step : c.steps) {
      if (step.action == Key::Down) {
        os::sim::keyboard().press(step.code);
      } else {
        os::sim::keyboard().release(step.code);
      }
      // Checked after each step, not just at the end, so a command sent one key change too early
      // or too late fails here.
      EXPECT_EQ(sent(), step.expected) << (step.action == Key::Down ? "down " : "up ") << step.code;
    }
  }
}

TEST_F(KeyTapTest, AConsumingTapSwallowsTheTriggersOrdinaryKeyAndFnButNothingElse) {
  // Both triggers need a consuming tap, for different reasons: one pairs an ordinary key with a
  // modifier, the other holds Fn.
  TriggerConfig config = only_trigger({kSpace, kLeftControl});
  config.translation_trigger = keys({kFn});
  start_installed(config);
  // press() and release() return true when the event was passed on and false when the tap
  // swallowed it.
  auto& kb = os::sim::keyboard();
  EXPECT_TRUE(kb.press(kSpace)) << "Space alone passes";
  EXPECT_TRUE(kb.release(kSpace));
  EXPECT_TRUE(kb.press(kLeftControl)) << "the modifier's change passes";
  EXPECT_FALSE(kb.press(kSpace)) << "Space with left Control is the trigger";
  EXPECT_FALSE(kb.release(kSpace)) << "and so is its key-up";
  EXPECT_TRUE(kb.release(kLeftControl));
  EXPECT_FALSE(kb.press(kFn)) << "a trigger holds Fn: every Fn change is swallowed";
  EXPECT_FALSE(kb.release(kFn));
  // In toggle mode dictation fires on the release of left Control, once the whole chord is up, and
  // translation on the release of Fn. Space alone at the start sent nothing.
  EXPECT_EQ(sent(), (std::vector<AppCommand>{kToggle, kTranslate}));
}

TEST_F(KeyTapTest, TheProgramsOwnEventsPassUntouchedEvenWhileATriggerIsHeld) {
  start_installed(default_triggers(true));
  auto& kb = os::sim::keyboard();
  kb.press(kRightCommand);
  EXPECT_EQ(sent(), (std::vector<AppCommand>{kToggle}));
  // Drops the right Command event, so the comparison below sees just the two posted events.
  kb.clear_received();
  // The marker tells the tap that the program posted the event itself. Without that check the
  // second event would add right Option to the held right Command, and hold-to-talk would send
  // kToggle and kCorrect.
  const os::KeyEvent paste{os::kEventKeyDown, kV, os::kFlagCommand, platform::kOwnEventMarker};
  const os::KeyEvent option{os::kEventFlagsChanged, kRightOption,
                            os::kFlagOption | os::kFlagCommand, platform::kOwnEventMarker};
  os::desktop().key_stream.post_key_event(paste);
  os::desktop().key_stream.post_key_event(option);
  EXPECT_EQ(kb.received(), (std::vector<os::KeyEvent>{paste, option}));
  EXPECT_EQ(sent(), std::vector<AppCommand>{}) << "right Option in the marked event is not held";
  // The release still ends dictation: the marked events left the held keys as they were.
  kb.release(kRightCommand);
  EXPECT_EQ(sent(), (std::vector<AppCommand>{kToggle}));
}

TEST_F(KeyTapTest, TypedKeysAreReportedWhileTheControllerWatches) {
  start_installed(default_triggers());
  auto& kb = os::sim::keyboard();
  kb.press(kA);
  kb.release(kA);
  EXPECT_TRUE(sent().empty());
  // Reporting is off until this call, so the A typed above sent nothing.
  handle_->set_watch_typing(true);
  for (std::uint16_t code : {kA, kReturn, kKeypadEnter, kSpace}) {
    kb.press(code);
    kb.release(code);
  }
  // One report per press and none per release. The flag is false for Return and keypad Enter and
  // true for A and Space.
  EXPECT_EQ(sent(),
            (std::vector<AppCommand>{AppCommand::key_typed(true), AppCommand::key_typed(false),
                                     AppCommand::key_typed(false), AppCommand::key_typed(true)}));
}

// --- Shortcut recording ----------------------------------------------------------------------

TEST_F(KeyTapTest, RecordingSwallowsKeysAndFnPassesModifiersAndDeliversOneKeySet) {
  start_installed(default_triggers());
  // The default triggers are modifiers only, so the tap starts as a listening one and has to be
  // replaced before it can swallow keys. The presses wait for that, or they would meet the old
  // tap.
  auto [sender, receiver] = base::make_channel<config::KeySet>();
  handle_->begin_recording(std::move(sender));
  ASSERT_TRUE(installed(os::TapOptions::Filtering)) << "recording needs a consuming tap";
  handle_->set_watch_typing(true);
  auto& kb = os::sim::keyboard();
  EXPECT_TRUE(kb.press(kLeftShift));
  EXPECT_FALSE(kb.press(kA));
  EXPECT_FALSE(kb.press(kFn));
  EXPECT_FALSE(kb.release(kFn));
  EXPECT_FALSE(kb.release(kA));
  EXPECT_TRUE(kb.release(kLeftShift));
  // Fn was up again before the chord ended, yet it is part of the result: the recording gathers
  // the keys pressed until all are released.
  EXPECT_EQ(receiver.try_recv(), keys({kA, kLeftShift, kFn}));
  EXPECT_TRUE(receiver.finished()) << "one chord ends the recording";
  EXPECT_EQ(sent(), std::vector<AppCommand>{AppCommand::key_typed(true)})
      << "typed keys are reported during a recording too, triggers are not";
}

TEST_F(KeyTapTest, RecordingATriggerChordRecordsItInsteadOfFiring) {
  start_installed(default_triggers());
  auto [sender, receiver] = base::make_channel<config::KeySet>();
  handle_->begin_recording(std::move(sender));
  ASSERT_TRUE(installed(os::TapOptions::Filtering));
  // Outside a recording this pair would send kToggle. Here the chord goes to the recording's
  // channel and no command is sent.
  os::sim::keyboard().press(kRightCommand);
  os::sim::keyboard().release(kRightCommand);
  EXPECT_EQ(receiver.try_recv(), keys({kRightCommand}));
  EXPECT_TRUE(sent().empty());
}

TEST_F(KeyTapTest, ANewRecordingClosesTheOldOneAndCancellingGoesBackToListening) {
  start_installed(default_triggers());
  auto [first, first_rx] = base::make_channel<config::KeySet>();
  auto [second, second_rx] = base::make_channel<config::KeySet>();
  handle_->begin_recording(std::move(first));
  ASSERT_TRUE(installed(os::TapOptions::Filtering));
  // Starting the second recording closes the first one's channel without a key set, so its owner
  // can tell that it was replaced.
  const platform::RecordingToken token = handle_->begin_recording(std::move(second));
  EXPECT_TRUE(first_rx.finished());
  EXPECT_FALSE(second_rx.finished());
  handle_->cancel_recording(token);
  EXPECT_TRUE(second_rx.finished());
  // With no recording left, the default triggers need only a listening tap, so the consuming one
  // is swapped out.
  EXPECT_TRUE(installed(os::TapOptions::ListenOnly));
  EXPECT_FALSE(handle_->consuming());
}

TEST_F(KeyTapTest, OnlyTheOwnerOfARecordingCanCancelIt) {
  start_installed(default_triggers());
  auto [first, first_rx] = base::make_channel<config::KeySet>();
  auto [second, second_rx] = base::make_channel<config::KeySet>();
  // Each recording has its own token, and a cancel acts only when its token is that of the live
  // recording.
  const platform::RecordingToken mine = handle_->begin_recording(std::move(first));
  const platform::RecordingToken theirs = handle_->begin_recording(std::move(second));
  EXPECT_NE(mine, theirs);
  EXPECT_FALSE(handle_->recording_active(mine));
  EXPECT_TRUE(handle_->recording_active(theirs));

  // The replaced owner's cancel, and a token that never existed, leave the live recording alone.
  handle_->cancel_recording(mine);
  handle_->cancel_recording(0);
  handle_->cancel_recording(theirs + 100);
  EXPECT_FALSE(second_rx.finished());
  EXPECT_TRUE(installed(os::TapOptions::Filtering)) << "still recording";
  auto& kb = os::sim::keyboard();
  kb.press(kRightOption);
  kb.release(kRightOption);
  EXPECT_EQ(second_rx.try_recv(), keys({kRightOption}));
  EXPECT_FALSE(handle_->recording_active(theirs)) << "a delivered chord ends the recording";

  // A cancel after the chord arrived does not touch a recording started afterwards.
  auto [third, third_rx] = base::make_channel<config::KeySet>();
  const platform::RecordingToken next = handle_->begin_recording(std::move(third));
  handle_->cancel_recording(theirs);
  EXPECT_FALSE(third_rx.finished());
  EXPECT_TRUE(handle_->recording_active(next));
  // The matching token does cancel, so the calls above had no effect because of their tokens and
  // not because cancelling does nothing.
  handle_->cancel_recording(next);
  EXPECT_TRUE(third_rx.finished());
  EXPECT_TRUE(installed(os::TapOptions::ListenOnly));
}

// --- Tap modes and status --------------------------------------------------------------------

TEST(TapModes, ConsumingOnlyForFnOrAModifierWithAnOrdinaryKey) {
  // Modifiers alone or ordinary keys alone can be served by listening. A pair such as {54, 0}
  // needs a consuming tap, and so does 63, by itself or in {62, 63}. {57} alone does not but {54,
  // 57} does, so 57 counts as the ordinary key of that pair.
  struct Case {
    std::vector<std::uint16_t> keys;
    bool consuming;
  } cases[] = {
      {{54}, false},   {{54, 61}, false}, {{55, 56, 58, 59}, false},
      {{0}, false},    {{0, 1}, false},   {{}, false},
      {{63}, true},    {{49, 59}, true},  {{54, 57}, true},
      {{54, 0}, true}, {{57}, false},     {{62, 63}, true},
  };
  for (const Case& c : cases) {
    // The answer must not depend on which trigger holds the keys; the other two sets are empty in
    // each round.
    for (int slot = 0; slot < 3; ++slot) {
      TriggerConfig config;
      (slot == 0   ? config.trigger
       : slot == 1 ? config.correction_trigger
                   : config.translation_trigger) = keys(c.keys);
      EXPECT_EQ(platform::needs_consuming_tap(config), c.consuming)
          << ::testing::PrintToString(c.keys) << " in slot " << slot;
    }
  }
}

TEST_F(KeyTapTest, AChangeOfKindInstallsTheOtherTapAndAChangeWithinAKindDoesNot) {
  start_installed(only_trigger({kRightCommand}));
  EXPECT_EQ(handle_->status(), TapStatus::Installed);
  EXPECT_FALSE(handle_->consuming());
  handle_->update_config(only_trigger({kSpace, kLeftControl}));
  ASSERT_TRUE(installed(os::TapOptions::Filtering));
  EXPECT_TRUE(handle_->consuming());
  // Replacing a tap means stopping its run loop, so an unchanged count shows that the tap was
  // kept.
  const int stops = os::sim::keyboard().run_loop_stops();
  handle_->update_config(only_trigger({kA, kLeftControl}));
  EXPECT_EQ(os::sim::keyboard().run_loop_stops(), stops) << "still consuming: the tap stays";
  EXPECT_TRUE(os::sim::keyboard().press(kLeftControl));
  EXPECT_FALSE(os::sim::keyboard().press(kA)) << "the running tap reads the new keys";
  os::sim::keyboard().release(kA);
  os::sim::keyboard().release(kLeftControl);
  handle_->update_config(only_trigger({kRightCommand}));
  EXPECT_TRUE(installed(os::TapOptions::ListenOnly));
  // Three taps were created at the HID location: the listening one, the consuming one, and a
  // listening one again. A fourth would mean that the change between two consuming configurations
  // rebuilt the tap.
  std::size_t hid = 0;
  for (const auto& c : os::sim::keyboard().creations()) {
    EXPECT_EQ(c.events_of_interest, 0x1C00u);
    hid += c.location == os::TapLocation::Hid;
  }
  EXPECT_EQ(hid, 3u);
}

TEST_F(KeyTapTest, WithoutInputMonitoringNoTapIsCreatedUntilItIsGranted) {
  // Set before start(), since the thread looks at the permission on its first attempt.
  os::sim::world().set_input_monitoring_granted(false);
  test::LogCapture logs;
  start(default_triggers());
  EXPECT_EQ(handle_->status(), TapStatus::InputMonitoringMissing);
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  // A full second passes with the permission still missing. creations() also lists failed tries,
  // so its being empty below means that none was even attempted.
  end_wait_into_next();
  EXPECT_TRUE(os::sim::keyboard().creations().empty());
  EXPECT_EQ(handle_->status(), TapStatus::InputMonitoringMissing);
  EXPECT_EQ(platform::required_tap_mode(*handle_), platform::TapMode::InputMonitoringMissing);
  os::sim::world().set_input_monitoring_granted(true);
  // The permission is looked at again between waits, so the grant takes effect when the running
  // wait ends.
  end_wait();
  ASSERT_TRUE(installed(os::TapOptions::ListenOnly)) << "within the second of one wait";
  EXPECT_EQ(handle_->status(), TapStatus::Installed);
  EXPECT_EQ(logs.messages_starting_with("Input Monitoring not granted").size(), 1u)
      << "only the first wait of a series is logged";
}

TEST_F(KeyTapTest, AConsumingTapWaitsForAccessibilityAListenOnlyOneDoesNot) {
  os::sim::world().set_accessibility_trusted(false);
  start(only_trigger({kSpace, kLeftControl}));
  // Missing Accessibility shows as plain Waiting, while missing Input Monitoring has a status of
  // its own.
  EXPECT_EQ(handle_->status(), TapStatus::Waiting);
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  EXPECT_TRUE(os::sim::keyboard().creations().empty());
  // The new configuration needs no consuming tap. The thread picks it up at its next attempt, so
  // the tap appears although Accessibility is still missing.
  handle_->update_config(only_trigger({kRightCommand}));
  end_wait();
  ASSERT_TRUE(installed(os::TapOptions::ListenOnly));
  EXPECT_EQ(handle_->status(), TapStatus::Installed);
}

TEST_F(KeyTapTest, CreationFailuresWaitAsWaitingTwiceThenAsFailed) {
  os::sim::keyboard().fail_tap_creation(true, true);
  test::LogCapture logs;
  start(default_triggers());
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  std::vector<TapStatus> statuses{handle_->status()};
  // Starts at 1 because the first attempt's status is already in the list. The first two attempts
  // leave Waiting, the third leaves Failed.
  for (int attempt = 1; attempt < 3; ++attempt) {
    end_wait_into_next();
    statuses.push_back(handle_->status());
  }
  EXPECT_EQ(statuses,
            (std::vector<TapStatus>{TapStatus::Waiting, TapStatus::Waiting, TapStatus::Failed}));
  auto creations = os::sim::keyboard().creations();
  // Three attempts at two locations each make 6 creations.
  ASSERT_EQ(creations.size(), 6u);
  EXPECT_EQ(creations[0].location, os::TapLocation::Hid);
  EXPECT_EQ(creations[1].location, os::TapLocation::Session) << "the fallback";
  EXPECT_EQ(logs.messages_starting_with("CGEventTapCreate failed").size(), 1u);
  // Now only the HID location fails. Failed is not final: the thread goes on trying and settles
  // for the session location.
  os::sim::keyboard().fail_tap_creation(true, false);
  end_wait();
  ASSERT_TRUE(installed(os::TapOptions::ListenOnly));
  EXPECT_EQ(os::sim::keyboard().creations().back().location, os::TapLocation::Session);
  EXPECT_EQ(handle_->status(), TapStatus::Installed);
}

TEST_F(KeyTapTest, ARefusedRunLoopSourceIsLoggedEveryTimeAndRetried) {
  // Two refusals use up two attempts, each followed by a wait, and the third succeeds. Hence one
  // end_wait_into_next() and then one end_wait().
  os::sim::keyboard().fail_run_loop_sources(2);
  test::LogCapture logs;
  start(default_triggers());
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  EXPECT_EQ(handle_->status(), TapStatus::Waiting);
  end_wait_into_next();
  end_wait();
  ASSERT_TRUE(installed(os::TapOptions::ListenOnly));
  EXPECT_EQ(logs.messages_starting_with("CFMachPortCreateRunLoopSource failed").size(), 2u);
}

// --- Time-outs -------------------------------------------------------------------------------

TEST_F(KeyTapTest, TimeOutsAreReenabledTwiceWithin30SecondsAndTheThirdSuspends) {
  // A time-out counts while it is less than 30 s old. Gaps of 0, 15 and 14.9 s put the third at
  // 29.9 s with the first still counting, so the tap is suspended. With 0, 15 and 15 s the first
  // is exactly 30 s old and drops out, which leaves two.
  struct Case {
    const char* name;
    std::vector<base::Duration> gaps;  // before each time-out
    bool suspended;
  } cases[] = {
      {"three at once", {0s, 0s, 0s}, true},
      {"third 29.9 s after the first", {0s, 15s, 14'900ms}, true},
      {"third 30 s after the first", {0s, 15s, 15s}, false},
      {"always 30 s apart", {0s, 30s, 30s, 30s, 30s}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    start_installed(default_triggers());
    test::LogCapture logs;
    for (base::Duration gap : c.gaps) {
      clock_->advance(gap);
      os::sim::keyboard().time_out_taps();
    }
    EXPECT_EQ(handle_->suspended(), c.suspended);
    auto live = os::sim::keyboard().live_taps();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].enabled, !c.suspended);
    // Only giving up is reported to the program; a tap that was re-enabled sends no command.
    EXPECT_EQ(sent(), c.suspended ? std::vector<AppCommand>{AppCommand::TapSuspended}
                                  : std::vector<AppCommand>{});
    auto warnings = logs.messages_starting_with("event tap disabled by timeout");
    ASSERT_EQ(warnings.size(), c.gaps.size());
    if (c.suspended) {
      EXPECT_EQ(warnings.back(),
                "event tap disabled by timeout 3 times in 30s; giving up re-enabling");
    } else {
      EXPECT_EQ(warnings.back(), "event tap disabled by timeout; re-enabling");
    }
  }
}

TEST_F(KeyTapTest, ATimeOutReleasesAHeldTriggerOnceAndForgetsTheKeys) {
  start_installed(default_triggers(true));
  os::sim::keyboard().press(kRightCommand);
  EXPECT_EQ(sent(), (std::vector<AppCommand>{kToggle}));
  // Key events can be lost while a tap is disabled, so the held trigger is ended here instead of
  // waiting for a key-up that may not arrive.
  os::sim::keyboard().time_out_taps();
  EXPECT_EQ(sent(), (std::vector<AppCommand>{kToggle}));
  // The real key-up finds nothing held any more. If the keys had been kept, it would send kToggle
  // again for a press that has already been ended.
  os::sim::keyboard().release(kRightCommand);
  EXPECT_TRUE(sent().empty());
}

TEST_F(KeyTapTest, ASuspendedTapIsInstalledAgainByTheNextChange) {
  start_installed(default_triggers());
  // The clock does not move in between, so all three fall within the 30 s window and suspend the
  // tap.
  for (int i = 0; i < 3; ++i) os::sim::keyboard().time_out_taps();
  ASSERT_TRUE(handle_->suspended());
  EXPECT_TRUE(os::sim::keyboard().press(kRightCommand)) << "a disabled tap sees nothing";
  os::sim::keyboard().release(kRightCommand);
  EXPECT_EQ(sent(), std::vector<AppCommand>{AppCommand::TapSuspended});
  // The configuration is the same as before: for a suspended tap the call alone is enough to
  // install it again and clear the suspension.
  handle_->update_config(default_triggers());
  ASSERT_TRUE(installed(os::TapOptions::ListenOnly));
  EXPECT_FALSE(handle_->suspended());
  os::sim::keyboard().press(kRightCommand);
  os::sim::keyboard().release(kRightCommand);
  EXPECT_EQ(sent(), std::vector<AppCommand>{kToggle});
}

TEST_F(KeyTapTest, SecureInputDisablingIsUndoneAtOnce) {
  start_installed(default_triggers());
  test::LogCapture logs;
  os::sim::keyboard().disable_taps_for_secure_input();
  // Asked without advancing the clock, so re-enabling must not depend on one of the thread's timed
  // waits.
  EXPECT_TRUE(installed(os::TapOptions::ListenOnly));
  EXPECT_EQ(logs.messages_starting_with("event tap disabled for secure input; re-enabling").size(),
            1u);
  os::sim::keyboard().press(kRightCommand);
  os::sim::keyboard().release(kRightCommand);
  EXPECT_EQ(sent(), std::vector<AppCommand>{kToggle});
}

// --- Thread, shutdown, signal teardown -------------------------------------------------------

TEST_F(KeyTapTest, TheThreadCarriesItsNameCutToFifteenBytes) {
  start_installed(default_triggers());
  // The 12 bytes of "talvo-quorl-" and three more reach Linux's limit of 15; the newline proves
  // that nothing follows.
  EXPECT_NE(thread_names().find("talvo-quorl-key\n"), std::string::npos);
}

TEST_F(KeyTapTest, ShutdownTearsTheTapDownAndJoins) {
  start_installed(default_triggers());
  test::LogCapture logs;
  handle_->shutdown();
  // shutdown() has joined the thread, so these checks need no waiting.
  EXPECT_TRUE(receiver_.finished()) << "the thread is gone with its sender";
  EXPECT_TRUE(os::sim::keyboard().live_taps().empty());
  EXPECT_EQ(logs.messages_starting_with("event tap torn down for shutdown").size(), 1u);
  // The port is withdrawn too, so the signal teardown cannot pick up a tap that is already gone.
  EXPECT_EQ(platform::take_tap_port(), nullptr);
  // A repeated call must return as well; TearDown() makes yet another.
  handle_->shutdown();
}

TEST_F(KeyTapTest, ShutdownDuringAWaitReturnsWhenTheCurrentSleepEnds) {
  os::sim::world().set_input_monitoring_granted(false);
  start(default_triggers());
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  // 30 ms into a 100 ms sleep, so 70 ms are left when the shutdown is asked for.
  clock_->advance(30ms);
  const base::TimePoint asked = clock_->now();
  std::atomic<bool> done{false};
  std::thread quit([&] {
    handle_->shutdown();
    done = true;
  });
  // The second sleeper is shutdown(), which waits for the thread by sleeping on the same clock.
  ASSERT_TRUE(clock_->wait_for_sleepers(2));
  // 30 + 60 = 90 ms: the thread's sleep has 10 ms to run, so shutdown() must not be back yet. The
  // next 10 ms end it.
  clock_->advance(60ms);
  ASSERT_TRUE(clock_->wait_for_sleepers(2));
  EXPECT_FALSE(done);
  clock_->advance(10ms);
  quit.join();
  EXPECT_EQ(clock_->now() - asked, 70ms) << "the sleep that was running, and no more";
}

TEST_F(KeyTapTest, AThreadThatDoesNotStopIsLeftAfterOneSecondWithAWarning) {
  start_installed(default_triggers());
  // The thread now stays in its run loop whatever shutdown() asks, so only the time limit can end
  // the call.
  os::sim::keyboard().ignore_run_loop_stops(true);
  test::LogCapture logs;
  std::atomic<bool> done{false};
  std::thread quit([&] {
    handle_->shutdown();
    done = true;
  });
  // One sleeper is enough here: the tap thread sits in its run loop, and shutdown() is the one
  // sleeping.
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  // 990 ms is just below the limit, and the 10 ms further down reach it. The thread is still
  // running then, and TearDown() ends it.
  clock_->advance(990ms);
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  EXPECT_FALSE(done);
  clock_->advance(10ms);
  quit.join();
  EXPECT_EQ(logs.messages_starting_with("tap thread still tearing down 1s after shutdown; not "
                                        "waiting further")
                .size(),
            1u);
}

TEST_F(KeyTapTest, TheInstalledTapIsWhatTheSignalTeardownDisables) {
  // A consuming tap makes a leftover visible: if it stayed alive, Space with left Control would be
  // swallowed below.
  start_installed(only_trigger({kSpace, kLeftControl}));
  os::EventTapPort* port = platform::take_tap_port();
  ASSERT_NE(port, nullptr);
  // What the signal handler does with the port it takes.
  os::desktop().key_stream.disable_tap(port);
  os::desktop().key_stream.invalidate_tap(port);
  os::sim::keyboard().press(kLeftControl);
  EXPECT_TRUE(os::sim::keyboard().press(kSpace)) << "no tap is left swallowing keys";
  EXPECT_TRUE(os::sim::keyboard().live_taps().empty());
}

// --- Triggers the desktop's own bindings fire ------------------------------------------------

// As start-up hands them over: through the desktop, with hold-to-talk as the tap has it now.
TEST_F(KeyTapTest, BoundTriggersFollowTheTapsHoldToTalkSetting) {
  // Copied before start_installed() moves sender_ into the tap, so keys and bound triggers feed
  // the same receiver.
  const CommandSender bound = sender_;
  start_installed(default_triggers(/*hold_to_talk=*/true));
  platform::receive_bound_triggers(handle_, bound);
  auto& world = os::sim::world();
  // With hold-to-talk on, the press (true) and the release (false) each send the command, as they
  // do for keys.
  EXPECT_TRUE(world.deliver_bound_trigger({os::BoundTrigger::Dictation, true, 10}));
  EXPECT_EQ(sent(), std::vector<AppCommand>{AppCommand::ToggleDictation});
  EXPECT_TRUE(world.deliver_bound_trigger({os::BoundTrigger::Dictation, false, 20}));
  EXPECT_EQ(sent(), std::vector<AppCommand>{AppCommand::ToggleDictation});

  // The handler is not set again after this, so it has to read the tap's current setting: now the
  // press sends nothing and the release sends Correct.
  handle_->update_config(default_triggers(/*hold_to_talk=*/false));
  EXPECT_TRUE(world.deliver_bound_trigger({os::BoundTrigger::Correction, true, 30}));
  EXPECT_EQ(sent(), std::vector<AppCommand>{});
  EXPECT_TRUE(world.deliver_bound_trigger({os::BoundTrigger::Correction, false, 40}));
  EXPECT_EQ(sent(), std::vector<AppCommand>{AppCommand::Correct});

  os::desktop().url_scheme.set_bound_trigger_handler(nullptr);
  EXPECT_FALSE(world.deliver_bound_trigger({os::BoundTrigger::Dictation, true, 50}))
      << "no handler: the binding's program is told nothing took it";
}

}  // namespace
}  // namespace tq
