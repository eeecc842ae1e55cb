#include "system/bound_trigger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tq {
namespace bound_trigger_cases {

using os::BoundTrigger;
using platform::BoundTriggerMatcher;

constexpr auto D = BoundTrigger::Dictation;
constexpr auto C = BoundTrigger::Correction;
constexpr auto T = BoundTrigger::Translation;

struct Step {
  BoundTrigger trigger;
  bool press;
  std::uint64_t at;
  std::vector<AppCommand> sent;
};

struct Case {
  std::string name;
  bool hold_to_talk;
  std::vector<Step> steps;
};

os::BoundTriggerEvent event(BoundTrigger trigger, bool press, std::uint64_t at) {
  return {trigger, press, at};
}

constexpr AppCommand::Tag kDictation = AppCommand::ToggleDictation;
constexpr AppCommand::Tag kCorrect = AppCommand::Correct;
constexpr AppCommand::Tag kTranslate = AppCommand::Translate;

// Each step is one event as the channel hands it over, with the commands it sends.
const Case kCases[] = {
    {"HoldPressStartsReleaseEnds",
     true,
     {{D, true, 10, {kDictation}}, {D, false, 20, {kDictation}}}},
    {"ToggleActsOnTheReleaseAlone",
     false,
     {{D, true, 10, {}},
      {D, false, 20, {kDictation}},
      {D, true, 30, {}},
      {D, false, 40, {kDictation}}}},
    {"ToggleReleaseLineAloneGivesTheTapsRule",
     false,
     {{D, false, 10, {kDictation}}, {D, false, 20, {kDictation}}}},
    {"EachTriggerSendsItsOwnCommand",
     false,
     {{C, false, 10, {kCorrect}}, {T, false, 20, {kTranslate}}}},
    // sway fires no release binding once another key was pressed during the hold.
    {"HoldWhoseReleaseNeverCameEndsAtTheNextPress",
     true,
     {{D, true, 10, {kDictation}}, {D, true, 30, {kDictation}}, {D, false, 40, {}}}},
    {"HoldAfterTheMissedReleaseStartsAgain",
     true,
     {{D, true, 10, {kDictation}}, {D, true, 30, {kDictation}}, {D, true, 50, {kDictation}}}},
    // As the tap does when the held keys come to match another trigger.
    {"AnotherTriggersPressEndsTheHoldAndStartsItsOwn",
     true,
     {{D, true, 10, {kDictation}},
      {C, true, 20, {kDictation, kCorrect}},
      {D, false, 30, {}},
      {C, false, 40, {kCorrect}}}},
    {"ReleaseOfATriggerNotHeldSendsNothing", true, {{T, false, 10, {}}, {D, false, 20, {}}}},
    // The release's program reached the instance before the press's.
    {"LatePressAfterItsReleaseIsDropped",
     true,
     {{D, false, 20, {}}, {D, true, 10, {}}, {D, true, 30, {kDictation}}}},
    {"LateEventInToggleIsDropped",
     false,
     {{D, false, 20, {kDictation}}, {D, false, 20, {}}, {D, false, 15, {}}}},
    {"EachTriggerHasItsOwnOrder",
     true,
     {{D, true, 50, {kDictation}},
      {C, true, 40, {kDictation, kCorrect}},
      {C, false, 60, {kCorrect}}}},
};

class BoundTriggerCases : public ::testing::TestWithParam<Case> {};

TEST_P(BoundTriggerCases, SendsWhatTheTapWould) {
  BoundTriggerMatcher matcher;
  int i = 0;
  for (const Step& step : GetParam().steps) {
    EXPECT_EQ(matcher.on_event(event(step.trigger, step.press, step.at), GetParam().hold_to_talk),
              step.sent)
        << "step " << i;
    ++i;
  }
}

INSTANTIATE_TEST_SUITE_P(Matcher, BoundTriggerCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(BoundTriggerMatcher, SwitchingToToggleForgetsAHold) {
  BoundTriggerMatcher matcher;
  EXPECT_EQ(matcher.on_event(event(D, true, 10), true), std::vector<AppCommand>{kDictation});
  EXPECT_EQ(matcher.held(), D);
  // The person turned hold-to-talk off while holding; the next press and release toggle once.
  EXPECT_EQ(matcher.on_event(event(D, true, 20), false), std::vector<AppCommand>{});
  EXPECT_EQ(matcher.held(), std::nullopt);
  EXPECT_EQ(matcher.on_event(event(D, false, 30), false), std::vector<AppCommand>{kDictation});
}

TEST(BoundTriggerReceiver, SendsOnTheCommandChannelWithTheSettingAsItIsNow) {
  auto [sender, receiver] = make_command_channel();
  bool hold = true;
  platform::BoundTriggerReceiver triggers([&] { return hold; }, sender);
  EXPECT_TRUE(triggers.take(event(D, true, 10)));
  hold = false;
  EXPECT_TRUE(triggers.take(event(C, false, 20)));
  EXPECT_EQ(receiver.try_recv(), AppCommand(kDictation));
  EXPECT_EQ(receiver.try_recv(), AppCommand(kCorrect));
  EXPECT_EQ(receiver.try_recv(), std::nullopt);
  // An instance whose controller is gone takes no trigger, so the binding's program says so.
  receiver = CommandReceiver();
  EXPECT_FALSE(triggers.take(event(D, false, 30)));
}

}  // namespace bound_trigger_cases
}  // namespace tq
