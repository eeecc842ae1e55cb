// The controller's command table on its own: every command in every state it can tell apart,
// without a controller, a peer, a database or a microphone.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "hud/dispatch.h"

namespace tq::hud {
namespace {

// Each of the four busy states is paired with each of the 32 patterns of five flags, so the result
// holds 128 inputs. The flags are filled by position, one bit each: bits = 5 sets the first and
// third and clears the rest.
std::vector<DispatchInputs> every_state() {
  std::vector<DispatchInputs> states;
  for (BusyState busy :
       {BusyState::Idle, BusyState::Recording, BusyState::Processing, BusyState::Inserting}) {
    // The bound is two to the power of the number of flags. A sixth flag needs 64 here, and the
    // count asserted in the test below doubles with it.
    for (int bits = 0; bits < 32; ++bits) {
      states.push_back(DispatchInputs{busy, (bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0,
                                      (bits & 8) != 0, (bits & 16) != 0});
    }
  }
  return states;
}

// Names the failing input completely, because one test body covers all combinations. Commands and
// busy states appear as their enum numbers and flags as 0 or 1.
std::string describe(const DispatchInputs& in, AppCommand::Tag command) {
  return "command " + std::to_string(command) + ", busy " +
         std::to_string(static_cast<int>(in.busy)) + ", retry " +
         std::to_string(in.retry_owns_foreground) + ", preflight " +
         std::to_string(in.preflight_pending) + ", card " + std::to_string(in.card_shown) +
         ", copy " + std::to_string(in.copy_text) + ", tracking " +
         std::to_string(in.edit_tracking);
}

// The three triggers depend on the busy state alone.
const std::map<AppCommand::Tag, std::map<BusyState, Action>> kTriggers = {
    {AppCommand::ToggleDictation,
     {{BusyState::Idle, Action::StartDictation},
      {BusyState::Recording, Action::StopTake},
      {BusyState::Processing, Action::Ignore},
      {BusyState::Inserting, Action::Ignore}}},
    {AppCommand::Correct,
     {{BusyState::Idle, Action::StartCorrection},
      {BusyState::Recording, Action::StopTake},
      {BusyState::Processing, Action::Ignore},
      {BusyState::Inserting, Action::Ignore}}},
    {AppCommand::Translate,
     {{BusyState::Idle, Action::StartTranslation},
      {BusyState::Recording, Action::StopTake},
      {BusyState::Processing, Action::Ignore},
      {BusyState::Inserting, Action::Ignore}}},
};

// These do the same in every state.
const std::map<AppCommand::Tag, Action> kAlways = {
    {AppCommand::OpenMain, Action::OpenMain},
    {AppCommand::RetryHistory, Action::RetryEntry},
    {AppCommand::OpenHistory, Action::OpenHistory},
    {AppCommand::OpenSettings, Action::OpenSettings},
    {AppCommand::OpenOnboarding, Action::OpenOnboarding},
    {AppCommand::OpenLogin, Action::OpenLogin},
    {AppCommand::CheckUpdates, Action::CheckUpdates},
    {AppCommand::DeferUpdate, Action::DeferUpdate},
    {AppCommand::RestartUpdate, Action::RestartUpdate},
    {AppCommand::TapSuspended, Action::ShowTapCard},
    {AppCommand::PlaybackSilent, Action::ShowPlaybackSilent},
};

// The cancel cascade, highest first: the first row whose condition holds decides.
struct CascadeRow {
  const char* when;
  // A plain function pointer is enough because the lambdas below capture nothing; a capturing
  // lambda would not convert to it.
  bool (*holds)(const DispatchInputs&);
  Action action;
};
// Row order is the rule being tested. With Idle and the retry, preflight and card flags all set,
// three rows hold and the first gives DropRetryOwner. The last row holds for any input, so a
// search through the table always ends with an action.
const std::vector<CascadeRow> kCascade = {
    {"a retry owns the foreground and nothing is being inserted",
     [](const DispatchInputs& in) {
       // During an insertion this row is passed over even if a retry owns the foreground, so a
       // waiting token or a shown card decides instead.
       return in.retry_owns_foreground && in.busy != BusyState::Inserting;
     },
     Action::DropRetryOwner},
    {"a take waits for its token", [](const DispatchInputs& in) { return in.preflight_pending; },
     Action::AbandonPreflight},
    {"a take records or is processed",
     [](const DispatchInputs& in) {
       // Inserting is left out on purpose: an insertion falls through to the card row or to
       // Ignore.
       return in.busy == BusyState::Recording || in.busy == BusyState::Processing;
     },
     Action::CancelTake},
    {"the card is shown", [](const DispatchInputs& in) { return in.card_shown; },
     Action::DismissCard},
    {"otherwise, an insertion included", [](const DispatchInputs&) { return true; },
     Action::Ignore},
};

// Works out the answer from the tables above without calling dispatch, so the two can disagree.
// Fixed answers are looked up first; the switch holds just the commands that depend on flags.
Action expected(const DispatchInputs& in, AppCommand::Tag command) {
  if (auto t = kTriggers.find(command); t != kTriggers.end()) return t->second.at(in.busy);
  if (auto a = kAlways.find(command); a != kAlways.end()) return a->second;
  switch (command) {
    case AppCommand::Cancel:
      for (const CascadeRow& row : kCascade) {
        if (row.holds(in)) return row.action;
      }
      break;
    case AppCommand::Copy:
      // The flag for the card being shown plays no part: without text to copy, the answer is
      // DismissCard in either case.
      return in.copy_text ? Action::CopyAndDismiss : Action::DismissCard;
    case AppCommand::KeyTyped:
      return in.edit_tracking ? Action::TrackKey : Action::Ignore;
    default:
      break;
  }
  // A command without an expectation fails the test even if dispatch also returns Ignore.
  // ADD_FAILURE does not stop the run, so the remaining commands are still checked.
  ADD_FAILURE() << "no expectation for command " << command;
  return Action::Ignore;
}

TEST(CommandTableTest, EveryCommandInEveryState) {
  const std::vector<DispatchInputs> states = every_state();
  // Guards the loops below, which would pass without checking anything if the list were empty.
  ASSERT_EQ(states.size(), 128u);
  // Walks the tags as integers, so it relies on them being contiguous with these two at the ends.
  // A tag added between them is picked up and fails until it gets an expectation; one added after
  // PlaybackSilent is not visited until the bound moves.
  for (int tag = AppCommand::ToggleDictation; tag <= AppCommand::PlaybackSilent; ++tag) {
    const auto command = static_cast<AppCommand::Tag>(tag);
    for (const DispatchInputs& in : states) {
      EXPECT_EQ(dispatch(in, command), expected(in, command)) << describe(in, command);
    }
  }
}

// A few states read in words, so that the exhaustive table above does not hide the cascade.
TEST(CommandTableTest, TheCancelCascadeTakesTheFirstCaseThatApplies) {
  struct Case {
    const char* name;
    DispatchInputs in;
    Action action;
  };
  // Flags left out of the braces take their defaults, and the cases count on those being off.
  const Case cases[] = {
      {"retry beats preflight and card",
       {BusyState::Idle, true, true, true},
       Action::DropRetryOwner},
      {"an inserting retry is not dropped",
       {BusyState::Inserting, true, false, true},
       Action::DismissCard},
      {"preflight beats the card", {BusyState::Idle, false, true, true}, Action::AbandonPreflight},
      {"recording beats the card", {BusyState::Recording, false, false, true}, Action::CancelTake},
      {"processing is cancelled", {BusyState::Processing}, Action::CancelTake},
      {"an insertion is never cancelled", {BusyState::Inserting}, Action::Ignore},
      {"idle without a card does nothing", {BusyState::Idle}, Action::Ignore},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dispatch(c.in, AppCommand::Cancel), c.action) << c.name;
  }
}

}  // namespace
}  // namespace tq::hud
