/*
 * Brings a controller into one of four starting states, sends it one command and compares what
 * follows with a table row. What follows is a short name for the state plus an ordered list of
 * what was asked of the windows, the updater and the cards, with two log messages standing in for
 * refusals. The rows are built when the suite is instantiated, before a fixture exists, and each
 * becomes a test of its own that runs reach, send and outcome in that order. Separate tests then
 * cover a deferral near the end of the wall clock, running without hot keys, and what construction
 * does to the capsule.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "hud/hud_fixture.h"
#include "i18n/i18n.h"
#include "os/sim/hotkeys.h"

namespace tq::test {
namespace {

using namespace std::chrono_literals;
using hud::BusyState;

enum class Start { Idle, Preflight, Recording, Processing };

const char* start_name(Start s) {
  switch (s) {
    case Start::Idle:
      return "idle";
    case Start::Preflight:
      return "preflight";
    case Start::Recording:
      return "recording";
    case Start::Processing:
      return "processing";
  }
  // Reached just for a value outside the enum; the switch has no default, so compilers can warn
  // when a new state is not named.
  return "?";
}

// What a command did: the controller's state afterwards and what it asked of its neighbours.
struct Outcome {
  std::string state;
  // Compared element by element, so order and repeats count as well as content.
  std::vector<std::string> asked;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Lets GoogleTest print both sides of a mismatch in readable form. It is found by argument lookup,
// so it has to stay in the namespace of Outcome.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << o.state << " [";
  for (const auto& a : o.asked) out << a << ";";
  return out << "]";
}

struct Row {
  Start start;
  AppCommand command;
  Outcome expected;
};

class DispatchTest : public HudTest, public ::testing::WithParamInterface<Row> {
 protected:
  // Takes the same path a person would, through commands and time, instead of setting the state
  // directly. It returns void because the ASSERT macros require that.
  void reach(Start start) {
    create_view();
    if (start == Start::Preflight) {
      // Has to come before the trigger: with this token the toggle stops in preflight, where
      // otherwise it would go straight to recording.
      set_token("old", 10);
    }
    if (start == Start::Idle) return;
    if (start == Start::Preflight) {
      send(AppCommand::ToggleDictation);
      ASSERT_TRUE(state().preflight.has_value());
      return;
    }
    start_recording();
    advance(1s);
    ASSERT_TRUE(wait_for_frames(9));
    if (start == Start::Processing) {
      send(AppCommand::ToggleDictation);
      // Without this wait the take would still be in "recording/stopping", the state the table
      // expects right after the second toggle.
      advance(270ms);
      ASSERT_EQ(state().busy, BusyState::Processing);
    }
    // Windows opened on the way here must not be counted as the work of the command under test.
    windows->opened.clear();
  }

  std::string state_name() const {
    // The order of the checks matters. A cancelled capsule or a pending preflight is reported in
    // place of the busy state, which is read last.
    if (std::holds_alternative<hud::PhaseCancelled>(state().capsule_phase)) return "cancelled";
    if (state().preflight) return "preflight";
    std::string s;
    switch (state().busy) {
      case BusyState::Idle:
        s = "idle";
        break;
      case BusyState::Recording:
        s = "recording";
        break;
      case BusyState::Processing:
        s = "processing";
        break;
      case BusyState::Inserting:
        s = "inserting";
        break;
    }
    // A stopped take stays Recording until its tail has run out, so the capture phase is what
    // tells the two apart.
    if (state().capture_phase == hud::CapturePhase::Stopping) s += "/stopping";
    return s;
  }

  // Collects by source, not by time: windows, updater, waiting face, open cards, then log
  // messages. Expected lists must follow that order, as in "settings", "about tab", "updater
  // check".
  Outcome outcome() const {
    Outcome o{state_name(), windows->opened};
    for (const auto& c : updater->calls) o.asked.push_back("updater " + c);
    if (state().pending_card) o.asked.push_back("face " + state().pending_card->title);
    for (const auto& card : surface->open("card")) o.asked.push_back("card " + card.text);
    // The id is part of the message, so this sees just the retry of row 5 that the table sends.
    if (!logged("retry 5: ignored while a live session is active").empty()) {
      o.asked.push_back("retry ignored");
    }
    if (!logged("correction: no recent result within window → ignored").empty()) {
      o.asked.push_back("correction without a recent result");
    }
    return o;
  }
};

TEST_P(DispatchTest, EachCommandInEachState) {
  const Row& row = GetParam();
  reach(row.start);
  send(row.command);
  EXPECT_EQ(outcome(), row.expected)
      << start_name(row.start) << " " << command_name(row.command.tag);
}

// For commands that leave the state as it was and ask the same of the neighbours wherever they
// arrive.
std::vector<Row> rows_for_every_state(AppCommand command, std::vector<std::string> asked) {
  std::vector<Row> rows;
  for (auto [start, state] : {std::pair{Start::Idle, "idle"},
                              {Start::Preflight, "preflight"},
                              {Start::Recording, "recording"},
                              {Start::Processing, "processing"}}) {
    rows.push_back({start, command, {state, asked}});
  }
  return rows;
}

// Sixteen commands in four states give 64 rows: 16 written out, 40 through add, and four each for
// the retry and the suspended tap.
std::vector<Row> table() {
  using S = Start;
  std::vector<Row> rows = {
      {S::Idle, AppCommand::ToggleDictation, {"recording", {}}},
      {S::Preflight, AppCommand::ToggleDictation, {"preflight", {}}},
      {S::Recording, AppCommand::ToggleDictation, {"recording/stopping", {}}},
      {S::Processing, AppCommand::ToggleDictation, {"processing", {}}},
      {S::Idle, AppCommand::Correct, {"idle", {"correction without a recent result"}}},
      {S::Preflight, AppCommand::Correct, {"preflight", {}}},
      {S::Recording, AppCommand::Correct, {"recording/stopping", {}}},
      {S::Processing, AppCommand::Correct, {"processing", {}}},
      {S::Idle, AppCommand::Translate, {"recording", {}}},
      {S::Preflight, AppCommand::Translate, {"preflight", {}}},
      {S::Recording, AppCommand::Translate, {"recording/stopping", {}}},
      {S::Processing, AppCommand::Translate, {"processing", {}}},
      {S::Idle, AppCommand::Cancel, {"idle", {}}},
      {S::Preflight, AppCommand::Cancel, {"idle", {}}},
      {S::Recording, AppCommand::Cancel, {"cancelled", {}}},
      {S::Processing, AppCommand::Cancel, {"cancelled", {}}},
  };
  auto add = [&](AppCommand command, std::vector<std::string> asked) {
    auto more = rows_for_every_state(command, std::move(asked));
    rows.insert(rows.end(), more.begin(), more.end());
  };
  add(AppCommand::Copy, {});
  add(AppCommand::OpenMain, {"main"});
  // Row 5 does not exist: an idle controller looks it up and ends silently.
  rows.push_back({S::Idle, AppCommand::retry_history(5), {"idle", {}}});
  // A busy foreground turns the retry away and keeps its state, so the log message is the trace to
  // check.
  for (auto [start, name] : {std::pair{S::Preflight, "preflight"},
                             {S::Recording, "recording"},
                             {S::Processing, "processing"}}) {
    rows.push_back({start, AppCommand::retry_history(5), {name, {"retry ignored"}}});
  }
  add(AppCommand::OpenHistory, {"main", "history page"});
  add(AppCommand::OpenSettings, {"settings"});
  add(AppCommand::OpenOnboarding, {"onboarding"});
  add(AppCommand::OpenLogin, {"login"});
  add(AppCommand::CheckUpdates, {"settings", "about tab", "updater check"});
  add(AppCommand::DeferUpdate, {"updater defer"});
  add(AppCommand::RestartUpdate, {"updater restart"});
  // With the foreground free the error face waits with the card; otherwise the card opens.
  const std::string tap_title = i18n::text("card.err_tap_title");
  rows.push_back({S::Idle, AppCommand::TapSuspended, {"idle", {"face " + tap_title}}});
  for (auto [start, name] : {std::pair{S::Preflight, "preflight"},
                             {S::Recording, "recording"},
                             {S::Processing, "processing"}}) {
    // The open card is matched by its text, which is expected to equal the title used for the
    // waiting face.
    rows.push_back({start, AppCommand::TapSuspended, {name, {"card " + tap_title}}});
  }
  add(AppCommand::key_typed(true), {});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, DispatchTest, ::testing::ValuesIn(table()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           // GoogleTest needs unique names made of letters, digits and
                           // underscores, so a command may appear once per starting state.
                           return std::string(command_name(info.param.command.tag)) + "_in_" +
                                  start_name(info.param.start);
                         });

TEST_F(HudTest, DeferUpdateAtTheEndOfTheWallClockStillDefers) {
  create_view();
  // Ten seconds before the largest wall time, adding any longer delay would go past what the type
  // can hold. The deferral must reach the updater all the same.
  exec.manual().set_wall_now(base::WallTime::max() - 10s);
  send(AppCommand::DeferUpdate);
  EXPECT_EQ(updater->calls, (std::vector<std::string>{"defer"}));
}

TEST_F(HudTest, WithoutHotKeysEverythingElseWorks) {
  with_hotkeys = false;
  create_view();
  start_recording();
  advance(1s);
  ASSERT_TRUE(wait_for_frames(9));
  send(AppCommand::ToggleDictation);
  advance(270ms);
  EXPECT_EQ(state().busy, BusyState::Processing);
  send(AppCommand::Cancel);
  // Cancelling during processing still leaves the take as one row in the history.
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_TRUE(os::sim::hotkeys().registered().empty());
}

TEST_F(HudTest, ConstructionSetsUpTheCapsuleInOrder) {
  create_view();
  // Comparing the whole list fixes the order and also rules out further calls during construction.
  EXPECT_EQ(surface->calls,
            (std::vector<std::string>{"shadow off", "panel surgery", "ignore mouse"}));
  EXPECT_EQ(updater->notices_taken, 1);
  ASSERT_TRUE(updater->observer);
  config.borrow_mut()->appearance_mode = config::AppearanceMode::Dark;
  surface->appearance_changed();
  // The setting is read when the system appearance changes: Dark ignores the change, while Auto
  // follows it. The count is cumulative, so it goes from 0 to 1.
  EXPECT_EQ(surface->count("follow appearance"), 0);
  config.borrow_mut()->appearance_mode = config::AppearanceMode::Auto;
  surface->appearance_changed();
  EXPECT_EQ(surface->count("follow appearance"), 1);
}

}  // namespace
}  // namespace tq::test
