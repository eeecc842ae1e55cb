/*
 * Checks how update events and failures move a coordinator between phases, and which menu state
 * each phase maps to. The tests write the coordinator's public fields directly, call apply_event
 * or fail, and compare the fields afterwards. Whether prepared_version is set decides most
 * outcomes: with an update prepared, progress events and hidden failures leave the phase as it
 * was. A ready-to-install event also records a receipt on disk, so each coordinator gets a store
 * whose path lies inside a temporary home.
 */
#include "account/update_state.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/temp_home.h"

namespace tq::updater {
namespace {

// Joins the tag's number and the text, so comparing two results checks both parts and a mismatch
// prints readably. A failure with the text "offline" ends in "(offline)".
std::string describe(const UpdatePhase& p) {
  return std::to_string(static_cast<int>(p.tag)) + "(" + p.text + ")";
}

// One row: start and prepared are loaded into a new coordinator, event is applied, and the two
// expected fields are compared. The name also becomes a directory in the receipt path, so it must
// be usable as one and differ from the other rows' names.
struct TransitionCase {
  const char* name;
  UpdaterEvent event;
  std::optional<std::string> prepared;
  UpdatePhase start;
  UpdatePhase expected;
  std::optional<std::string> expected_prepared;
};

TEST(UpdateCoordinator, TransitionTableDependsOnlyOnWhetherAnUpdateIsPrepared) {
  using P = UpdatePhase;
  using E = UpdaterEvent;
  const std::optional<std::string> none;
  const std::optional<std::string> v15 = "1.5";
  // Rows come in pairs, the same event without and then with 1.5 prepared. For example, a hidden
  // error turns downloading into idle when nothing is prepared, but leaves the old failure
  // standing when 1.5 is. Only the ready event changes the prepared version, from 1.5 to 2.0.
  const std::vector<TransitionCase> cases = {
      {"found", E::found("2.0"), none, P::checking(), P::available("2.0"), none},
      {"found, prepared", E::found("2.0"), v15, P::ready(), P::ready(), v15},
      {"will download", E::will_download(), none, P::available("2.0"), P::downloading(), none},
      {"will download, prepared", E::will_download(), v15, P::ready(), P::ready(), v15},
      {"will extract", E::will_extract(), none, P::downloading(), P::extracting(), none},
      {"will extract, prepared", E::will_extract(), v15, P::failed_with_prepared("x"),
       P::failed_with_prepared("x"), v15},
      {"ready", E::ready_to_install("2.0"), none, P::extracting(), P::ready(), "2.0"},
      {"ready, prepared", E::ready_to_install("2.0"), v15, P::failed_with_prepared("x"), P::ready(),
       "2.0"},
      {"not found shown", E::not_found(true), none, P::checking(), P::up_to_date(), none},
      {"not found shown, prepared", E::not_found(true), v15, P::ready(), P::up_to_date(), v15},
      {"not found hidden", E::not_found(false), none, P::available("2.0"), P::idle(), none},
      {"not found hidden, prepared", E::not_found(false), v15, P::ready(), P::ready(), v15},
      {"error shown", E::error("offline", true), none, P::checking(), P::failed("offline"), none},
      {"error shown, prepared", E::error("offline", true), v15, P::ready(),
       P::failed_with_prepared("offline"), v15},
      {"error hidden", E::error("offline", false), none, P::downloading(), P::idle(), none},
      {"error hidden, prepared", E::error("offline", false), v15, P::failed_with_prepared("old"),
       P::failed_with_prepared("old"), v15},
  };
  test::TempHome home;
  for (const auto& c : cases) {
    // A new coordinator for each row keeps one row's phase and prepared version from leaking into
    // the next.
    UpdateCoordinator coordinator(UpdateActivationReceiptStore(home.root() / c.name / "r.json"));
    coordinator.phase = c.start;
    coordinator.prepared_version = c.prepared;
    coordinator.apply_event(c.event);
    EXPECT_EQ(describe(coordinator.phase), describe(c.expected)) << c.name;
    EXPECT_EQ(coordinator.prepared_version, c.expected_prepared) << c.name;
  }
}

TEST(UpdateCoordinator, ReadyToInstallRecordsAndClearsTheDeferralEachTime) {
  test::TempHome home;
  const auto path = home.root() / "data" / "update-activation.json";
  UpdateCoordinator coordinator{UpdateActivationReceiptStore(path)};
  const auto later = std::chrono::system_clock::now() + std::chrono::hours(24);

  coordinator.deferred_until = later;
  coordinator.apply_event(UpdaterEvent::ready_to_install("1.0.0"));
  // The comparison is on the exact text, so key order and spacing count. The test never supplies
  // 0.3.23, so this literal has to follow wherever that version comes from.
  EXPECT_EQ(test::read_text(path), R"({"from_version":"0.3.23","target_version":"1.0.0"})");
  EXPECT_EQ(coordinator.deferred_until, std::nullopt);

  // The first event cleared the deferral, so it is set again to show that a later ready event
  // clears it too.
  coordinator.deferred_until = later;
  coordinator.apply_event(UpdaterEvent::ready_to_install("1.0.1"));
  EXPECT_EQ(coordinator.prepared_version, "1.0.1");
  EXPECT_EQ(coordinator.deferred_until, std::nullopt);
  EXPECT_EQ(coordinator.phase, UpdatePhase::ready());
  // The second receipt replaces the first one entirely; nothing of 1.0.0 remains.
  EXPECT_EQ(test::read_text(path), R"({"from_version":"0.3.23","target_version":"1.0.1"})");
}

TEST(UpdateCoordinator, AFailedRecordIsLoggedAndTheUpdateIsStillReady) {
  test::TempHome home;
  const auto path = home.root() / "update-activation.json";
  std::filesystem::create_directories(path);  // the rename over it fails
  UpdateCoordinator coordinator{UpdateActivationReceiptStore(path)};
  // Capturing must begin before the event, or the warning would be missed.
  test::LogCapture logs;

  coordinator.apply_event(UpdaterEvent::ready_to_install("1.0.0"));

  EXPECT_EQ(coordinator.phase, UpdatePhase::ready());
  EXPECT_EQ(coordinator.prepared_version, "1.0.0");
  auto warned = logs.messages_starting_with("record prepared update activation receipt: ");
  ASSERT_EQ(warned.size(), 1u);
  // The ending is the system's error for a rename onto a directory; 21 is EISDIR on Linux.
  EXPECT_EQ(warned[0], "record prepared update activation receipt: Is a directory (os error 21)");
  EXPECT_EQ(logs.at_level(log::Level::Warn).at(0).target, "talvo_quorl_client::updater");
}

TEST(UpdateCoordinator, FailRespectsShownAndThePreparedUpdate) {
  test::TempHome home;
  UpdateCoordinator coordinator{UpdateActivationReceiptStore(home.root() / "r.json")};
  coordinator.phase = UpdatePhase::checking();
  coordinator.fail(false, "dropped");
  EXPECT_EQ(coordinator.phase, UpdatePhase::idle());
  // Starts from the idle phase that the hidden failure left behind.
  coordinator.fail(true, "shown");
  EXPECT_EQ(coordinator.phase, UpdatePhase::failed("shown"));

  // From here an update is prepared, so a hidden failure keeps ready and a shown one keeps the
  // prepared update in its phase.
  coordinator.prepared_version = "2.0";
  coordinator.phase = UpdatePhase::ready();
  coordinator.fail(false, "dropped");
  EXPECT_EQ(coordinator.phase, UpdatePhase::ready());
  coordinator.fail(true, "shown");
  EXPECT_EQ(coordinator.phase, UpdatePhase::failed_with_prepared("shown"));
}

// Failed maps to 0 but FailedWithPrepared to 2, the same as Ready. A phase added later is covered
// only once it gets a row here.
TEST(MenuUpdateState, MapsEveryPhase) {
  const std::vector<std::pair<PhaseTag, MenuUpdateState>> cases = {
      {PhaseTag::Idle, 0},      {PhaseTag::Checking, 0},           {PhaseTag::UpToDate, 0},
      {PhaseTag::Available, 1}, {PhaseTag::Downloading, 1},        {PhaseTag::Extracting, 1},
      {PhaseTag::Ready, 2},     {PhaseTag::FailedWithPrepared, 2}, {PhaseTag::Failed, 0},
  };
  for (const auto& [tag, state] : cases) {
    EXPECT_EQ(menu_update_state(tag), state) << static_cast<int>(tag);
  }
}

}  // namespace
}  // namespace tq::updater
