/*
 * Drives the updater with events from a simulated update framework: a test reports an event, lets
 * the manual executor run, then checks the phase, the menu state and the number of notifications.
 * The fixture builds a desktop on which updates are enabled, while the UpdaterEnable tests vary
 * those conditions one by one. The activation record on disk links two runs of the program, since
 * preparing or restarting writes it and an enabled start reads it. The identifier, application
 * path and record must therefore be in place before Updater::create. Tests that loop over cases
 * open a FreshWorld for each and configure the framework again.
 */
#include "account/updater.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/status_menu.h"
#include "os/sim/update_framework.h"
#include "os/sim/world.h"
#include "support/log_capture.h"
#include "support/manual_executor.h"
#include "support/temp_home.h"

namespace tq::updater {
namespace {

namespace fs = std::filesystem;

// Asks for the framework on each call instead of keeping a reference, so tests that open a second
// FreshWorld always configure and inspect the one in force.
os::sim::UpdateFramework& framework() { return os::sim::update_framework(); }

// A record whose target is the running version, 0.3.23, as an update that has just been installed
// leaves it; reading it yields the notice "0.3.23".
const char* const kOlderToRunning = R"({"from_version":"0.3.22","target_version":"0.3.23"})";

// A desktop where the program runs as the production bundle with the framework inside, and the
// status-bar menu's update state is listened to.
class UpdaterTest : public ::testing::Test {
 protected:
  // The environment is redirected first, so that the record lands in the temporary home. The
  // identifier, the path and the framework folder on disk are what Updater::create looks at, so
  // all three must exist before start().
  void SetUp() override {
    env_.set("HOME", home_.home().string());
    env_.set("TMPDIR", home_.tmp().string());
    app_ = home_.root() / "Applications" / "Talvo Quorl.app";
    fs::create_directories(os::update_framework_path(app_));
    framework().set_main_bundle_identifier(std::string(production_bundle_identifier()));
    framework().set_application_path(app_);
    status_menu::connect({}, [this](std::uint8_t state) { menu_.push_back(state); });
  }
  // The menu callback captures the fixture, so it has to be disconnected before the fixture is
  // destroyed.
  void TearDown() override { status_menu::disconnect(); }

  // Created as start-up does: the menu observer registered, and one counting notifications.
  std::shared_ptr<Updater> start() {
    // The counting subscription is stored in the fixture because dropping a Subscription ends it;
    // the menu observer is detached instead and needs no holder.
    auto updater = Updater::create(exec_);
    register_updater_menu_observer(*updater).detach();
    counting_ = updater->observe([this](Updater&) { ++notifications_; });
    exec_.run_until_idle();
    return updater;
  }
  // Lets the event loop and the observers run; the notifications since the last call.
  int settle() {
    // Reading the count also clears it, so a call whose result is ignored still discards the
    // notifications of the set-up steps.
    exec_.run_until_idle();
    return std::exchange(notifications_, 0);
  }
  fs::path record() const { return home_.data_dir() / "update-activation.json"; }
  // Returns with an update ready, its record on disk and the notification count back at zero. It
  // uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value.
  std::shared_ptr<Updater> prepared(const std::string& version) {
    auto updater = start();
    EXPECT_TRUE(framework().report_ready_to_install(version));
    settle();
    EXPECT_EQ(updater->phase(), UpdatePhase::ready());
    return updater;
  }

  test::ManualExecutor exec_;
  // First: the desktop outlives everything the test builds on it.
  os::sim::FreshWorld world_;
  test::TempHome home_;
  test::EnvGuard env_;
  fs::path app_;
  // Menu states in the order received. The tests see 0 when idle or checking, 1 for an available
  // or extracting update, and 2 once an update is prepared, even after its installation failed.
  std::vector<std::uint8_t> menu_;
  Subscription counting_;
  int notifications_ = 0;
};

// Comparing the whole list of calls fixes their order as well as their values and rules out any
// further setting. Starting up does not request a check by itself.
TEST_F(UpdaterTest, StartsAndConfiguresTheFramework) {
  auto updater = start();
  EXPECT_TRUE(updater->enabled());
  EXPECT_EQ(framework().bundles_loaded(), 1);
  EXPECT_EQ(framework().controllers_created(), 1);
  EXPECT_EQ(framework().updater_calls(),
            (std::vector<std::string>{"automatically_checks_for_updates=true",
                                      "automatically_downloads_updates=true",
                                      "update_check_interval=7200"}));
  EXPECT_EQ(framework().background_checks(), 0);
  EXPECT_EQ(updater->phase(), UpdatePhase::idle());
  EXPECT_TRUE(menu_.empty()) << "the observer is not called at registration";
}

// Follows one scheduled cycle from discovery to a prepared update; each step sends exactly one
// notification.
TEST_F(UpdaterTest, AScheduledCheckPreparesTheUpdateWithoutAsking) {
  auto updater = start();

  framework().report_found("1.0.0");
  EXPECT_EQ(settle(), 1);
  EXPECT_EQ(updater->phase(), UpdatePhase::available("1.0.0"));
  EXPECT_EQ(menu_.back(), 1);
  framework().report_will_download();
  EXPECT_EQ(settle(), 1);
  EXPECT_EQ(updater->phase(), UpdatePhase::downloading());
  framework().report_will_extract();
  EXPECT_EQ(settle(), 1);
  EXPECT_EQ(updater->phase(), UpdatePhase::extracting());
  EXPECT_EQ(menu_.back(), 1);

  EXPECT_TRUE(framework().report_ready_to_install("1.0.0"));
  EXPECT_EQ(settle(), 1);
  EXPECT_EQ(updater->phase(), UpdatePhase::ready());
  EXPECT_EQ(updater->prepared_version(), "1.0.0");
  EXPECT_EQ(menu_.back(), 2);
  // The record is already written when the update becomes ready, before anyone asks for a restart.
  EXPECT_EQ(test::read_text(record()), R"({"from_version":"0.3.23","target_version":"1.0.0"})");

  // Later scheduled cycles find nothing or fail; neither is shown and the update stays ready.
  framework().report_found("1.0.1");
  framework().report_not_found();
  framework().report_cycle_finished();
  framework().report_abort("The network connection was lost.");
  // Four events give three notifications: found, not found and the abort count, the end of the
  // cycle does not. The abort counts because that end separates it from "not found".
  EXPECT_EQ(settle(), 3);
  EXPECT_EQ(updater->phase(), UpdatePhase::ready());
  EXPECT_EQ(updater->prepared_version(), "1.0.0");
}

TEST_F(UpdaterTest, AScheduledCheckThatFindsNothingOrFailsShowsNothing) {
  auto updater = start();

  framework().report_not_found();
  framework().report_abort("no update");  // the abort that follows "not found"
  framework().report_cycle_finished();
  // Only "not found" notifies here; the abort straight after it and the end of the cycle are
  // silent.
  EXPECT_EQ(settle(), 1);
  EXPECT_EQ(updater->phase(), UpdatePhase::idle());

  framework().report_found("1.0.0");
  framework().report_abort("The network connection was lost.");
  // No "not found" came before this abort, so it notifies like the discovery did, which makes two,
  // and the available update is withdrawn.
  EXPECT_EQ(settle(), 2);
  EXPECT_EQ(updater->phase(), UpdatePhase::idle());
  EXPECT_EQ(menu_.back(), 0);
}

// A check started through check() marks the cycle as the user's, which is why "up to date" and
// failures appear here while the same events in a scheduled cycle lead to idle.
TEST_F(UpdaterTest, AUserCheckShowsThatNothingWasFound) {
  auto updater = start();

  updater->check();
  EXPECT_EQ(settle(), 1);
  EXPECT_EQ(updater->phase(), UpdatePhase::checking());
  EXPECT_EQ(framework().background_checks(), 1);
  EXPECT_EQ(menu_.back(), 0);

  framework().report_not_found();
  EXPECT_EQ(settle(), 1);
  EXPECT_EQ(updater->phase(), UpdatePhase::up_to_date());

  framework().report_abort("no update");
  EXPECT_EQ(settle(), 0) << "the abort right after \"not found\" sends nothing";
  EXPECT_EQ(updater->phase(), UpdatePhase::up_to_date());

  framework().report_abort("The operation couldn't be completed.");
  EXPECT_EQ(settle(), 1) << "a further abort in the same cycle is an error";
  EXPECT_EQ(updater->phase(), UpdatePhase::failed("The operation couldn't be completed."));

  // Ending the cycle clears the user's mark, so the following abort takes the phase from failed to
  // idle and its text is not shown.
  framework().report_cycle_finished();
  framework().report_abort("scheduled");
  settle();
  EXPECT_EQ(updater->phase(), UpdatePhase::idle()) << "the next cycle is not the user's";
}

// A failure without a prepared update does not count as busy: the second check reaches the
// framework although the end of the first cycle was never reported.
TEST_F(UpdaterTest, AFailedUserCheckIsShownAndACheckStartsAfresh) {
  auto updater = start();
  updater->check();
  framework().report_abort("The network connection was lost.");
  settle();
  EXPECT_EQ(updater->phase(), UpdatePhase::failed("The network connection was lost."));

  updater->check();
  EXPECT_EQ(settle(), 1);
  EXPECT_EQ(updater->phase(), UpdatePhase::checking());
  EXPECT_EQ(framework().background_checks(), 2);
}

TEST_F(UpdaterTest, CheckDoesNothingWhileBusyOrWithAPreparedUpdate) {
  // reach drives a started updater into a phase, and tag confirms that it got there before check()
  // is tried, so a case cannot pass from the wrong phase.
  struct Case {
    const char* name;
    std::function<void(Updater&)> reach;
    PhaseTag tag;
  };
  const std::vector<Case> cases = {
      {"checking", [](Updater& u) { u.check(); }, PhaseTag::Checking},
      {"downloading", [](Updater&) { framework().report_will_download(); }, PhaseTag::Downloading},
      {"extracting", [](Updater&) { framework().report_will_extract(); }, PhaseTag::Extracting},
      {"ready", [](Updater&) { framework().report_ready_to_install("1.0.0"); }, PhaseTag::Ready},
      {"failed with prepared",
       [this](Updater& u) {
         // The restart makes the installation the user's. Without it the abort would leave the
         // phase at ready, as it does after a scheduled cycle.
         framework().report_ready_to_install("1.0.0");
         settle();
         u.request_restart();
         framework().report_abort("The update could not be installed.");
       },
       PhaseTag::FailedWithPrepared},
  };
  for (const auto& c : cases) {
    // A new world resets the framework's counters and prepared update between cases. The
    // identifier and path must be set again, while the framework folder remains on disk from
    // SetUp.
    os::sim::FreshWorld world;
    framework().set_main_bundle_identifier(std::string(production_bundle_identifier()));
    framework().set_application_path(app_);
    auto updater = start();
    c.reach(*updater);
    settle();
    ASSERT_EQ(updater->phase().tag, c.tag) << c.name;
    const UpdatePhase before = updater->phase();
    // Taken as a baseline because the value differs: the "checking" case has already made one
    // check, the others none.
    const int checks = framework().background_checks();

    updater->check();

    EXPECT_EQ(settle(), 0) << c.name;
    EXPECT_EQ(updater->phase(), before) << c.name;
    EXPECT_EQ(framework().background_checks(), checks) << c.name;
  }
}

TEST_F(UpdaterTest, RestartWritesTheRecordAndRunsTheInstallBlock) {
  auto updater = prepared("1.0.0");
  // Removes the record that preparing wrote, so finding it afterwards proves that the restart
  // writes it itself.
  fs::remove(record());

  updater->request_restart();

  // Checked before settle(): the install block runs within the request_restart() call, not later
  // on the event loop.
  EXPECT_EQ(framework().installs_run(), std::vector<std::string>{"1.0.0"});
  EXPECT_EQ(test::read_text(record()), R"({"from_version":"0.3.23","target_version":"1.0.0"})");
  // A restart request neither notifies nor changes the phase; only a failure would.
  EXPECT_EQ(settle(), 0);
  EXPECT_EQ(updater->phase(), UpdatePhase::ready());

  // The installation was the user's, so its failure is shown.
  framework().report_abort("The update could not be installed.");
  settle();
  EXPECT_EQ(updater->phase(),
            UpdatePhase::failed_with_prepared("The update could not be installed."));
  EXPECT_EQ(menu_.back(), 2);
}

TEST_F(UpdaterTest, RestartFailsWithPreparedWhenTheRecordCannotBeWritten) {
  auto updater = prepared("1.0.0");
  fs::remove(record());
  // A directory in the record's place makes the write fail whatever the file permissions are.
  fs::create_directories(record());

  updater->restart();

  EXPECT_EQ(settle(), 1);
  EXPECT_EQ(updater->phase(), UpdatePhase::failed_with_prepared("Is a directory (os error 21)"));
  // Writing the record comes before installing, and a failed write stops the installation, so no
  // update is installed without a record of it.
  EXPECT_TRUE(framework().installs_run().empty());
}

TEST_F(UpdaterTest, RestartWithoutAnInstallBlockFailsUntilTheNextPreparedUpdate) {
  auto updater = start();
  // The second argument leaves out the install block: the update counts as prepared, but there is
  // nothing to run at restart.
  EXPECT_TRUE(framework().report_ready_to_install("1.0.0", false));
  settle();

  updater->restart();
  EXPECT_EQ(settle(), 1);
  EXPECT_EQ(updater->phase(), UpdatePhase::failed_with_prepared("prepared update is unavailable"));

  // The next prepared update brings a block of its own, which clears the failure and lets the
  // restart go through.
  framework().report_ready_to_install("1.0.1");
  settle();
  EXPECT_EQ(updater->phase(), UpdatePhase::ready());
  updater->restart();
  EXPECT_EQ(framework().installs_run(), std::vector<std::string>{"1.0.1"});
}

// With nothing prepared, restart() returns without a failure phase, a notification or a record.
TEST_F(UpdaterTest, RestartWithoutAPreparedUpdateDoesNothing) {
  auto updater = start();
  updater->restart();
  EXPECT_EQ(settle(), 0);
  EXPECT_EQ(updater->phase(), UpdatePhase::idle());
  EXPECT_FALSE(fs::exists(record()));
}

// The updater holds one install block at a time. The newer update takes the place of the older, so
// only 1.0.1 is installed.
TEST_F(UpdaterTest, ASecondPreparedUpdateReplacesTheInstallBlock) {
  auto updater = prepared("1.0.0");
  framework().report_ready_to_install("1.0.1");
  settle();
  EXPECT_EQ(framework().install_blocks_held(), 1) << "the first block is released";
  EXPECT_EQ(updater->prepared_version(), "1.0.1");

  updater->restart();
  EXPECT_EQ(framework().installs_run(), std::vector<std::string>{"1.0.1"});
}

TEST_F(UpdaterTest, DeferPromptWaitsADayOnlyWhileAnUpdateIsPrepared) {
  auto updater = start();
  framework().report_found("1.0.0");
  settle();
  // Deferring an update that is merely available still notifies but stores no time.
  updater->defer_prompt();
  EXPECT_EQ(settle(), 1) << "every phase notifies";
  EXPECT_EQ(updater->deferred_until(), std::nullopt);

  framework().report_ready_to_install("1.0.0");
  settle();
  updater->defer_prompt();
  EXPECT_EQ(settle(), 1);
  // 86,400 seconds are 24 hours. The clock is the executor's and does not move by itself, so the
  // time can be compared exactly.
  EXPECT_EQ(updater->deferred_until(), exec_.wall_now() + std::chrono::seconds(86'400));

  // A newly prepared update cancels the deferral, so putting off 1.0.0 does not put off 1.0.1.
  framework().report_ready_to_install("1.0.1");
  settle();
  EXPECT_EQ(updater->deferred_until(), std::nullopt);
}

TEST_F(UpdaterTest, ADeferralPastTheEndOfTimeIsNone) {
  auto updater = prepared("1.0.0");
  // One hour before the last representable time, adding 24 hours would overshoot it by 23. The
  // result is no deferral rather than a wrapped time, and the notification is still sent.
  exec_.set_wall_now(base::WallTime::max() - std::chrono::hours(1));
  updater->defer_prompt();
  EXPECT_EQ(settle(), 1);
  EXPECT_EQ(updater->deferred_until(), std::nullopt);
}

TEST_F(UpdaterTest, TheActivationNoticeIsHandedOutOnce) {
  // Written before start(), because the record is read and removed during creation;
  // take_activation_notice() then only hands over what was found.
  test::write_text(record(), kOlderToRunning);
  auto updater = start();
  EXPECT_EQ(updater->take_activation_notice(), "0.3.23");
  EXPECT_EQ(updater->take_activation_notice(), std::nullopt);
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_EQ(settle(), 0);
}

TEST_F(UpdaterTest, AnUnreadableRecordIsLoggedAndGivesNoNotice) {
  // The target version is missing, so the record cannot be used. It is left on disk, and the
  // updater is enabled all the same.
  test::write_text(record(), "{\"from_version\":\"0.3.22\"}");
  test::LogCapture logs;
  auto updater = start();
  EXPECT_EQ(updater->take_activation_notice(), std::nullopt);
  auto warned = logs.messages_starting_with("read update activation receipt: ");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("missing field `target_version`"), std::string::npos) << warned[0];
  EXPECT_TRUE(fs::exists(record()));
  EXPECT_TRUE(updater->enabled());
}

TEST_F(UpdaterTest, EveryEventNotifiesAndADroppedSubscriptionHearsNothing) {
  auto updater = prepared("1.0.0");
  int other = 0;
  auto subscription = updater->observe([&](Updater&) { ++other; });
  framework().report_found("2.0.0");  // no change while an update is prepared
  EXPECT_EQ(settle(), 1);
  EXPECT_EQ(other, 1);

  // Assigning an empty Subscription drops the old one and ends it. The fixture's own observer
  // still counts the next event, which shows that the event was sent.
  subscription = Subscription();
  framework().report_will_download();
  EXPECT_EQ(settle(), 1);
  EXPECT_EQ(other, 1);
}

// The identifier and the framework folder are right in each case, so creation gets as far as
// starting the framework and fails there. Unlike a desktop without updates, this logs one error.
TEST_F(UpdaterTest, TheFrameworkThatCannotStartLeavesUpdatesDisabled) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool off_main_thread;
    std::string error;
  };
  // The byte 0xff cannot occur in UTF-8. The case also creates the framework folder under this
  // path, so that the encoding is what fails and not the search for the folder.
  const fs::path not_utf8 = home_.root() / "Talvo\xff Quorl.app";
  const std::vector<Case> cases = {
      {"bundle cannot be opened", [] { framework().fail_bundle_open(true); }, false,
       "cannot open the embedded update framework"},
      {"bundle cannot be loaded",
       [] { framework().fail_bundle_load("The bundle couldn't be loaded because it is damaged."); },
       false, "The bundle couldn't be loaded because it is damaged."},
      {"path not UTF-8",
       [&] {
         fs::create_directories(os::update_framework_path(not_utf8));
         framework().set_application_path(not_utf8);
       },
       false, "the update framework's path is not valid UTF-8"},
      {"not the main thread", [] {}, true,
       "the update framework must be started on the main thread"},
  };
  for (const auto& c : cases) {
    os::sim::FreshWorld world;
    framework().set_main_bundle_identifier(std::string(production_bundle_identifier()));
    framework().set_application_path(app_);
    c.arrange();
    // Written again for each case, since the creation before it used the record up.
    test::write_text(record(), kOlderToRunning);
    test::LogCapture logs;

    std::shared_ptr<Updater> updater;
    if (c.off_main_thread) {
      // Joining at once makes sure the pointer is set before the test reads it.
      std::thread([&] { updater = Updater::create(exec_); }).join();
    } else {
      updater = Updater::create(exec_);
    }
    exec_.run_until_idle();

    EXPECT_FALSE(updater->enabled()) << c.name;
    EXPECT_EQ(framework().controllers_created(), 0) << c.name;
    auto errors = logs.at_level(log::Level::Error);
    ASSERT_EQ(errors.size(), 1u) << c.name;
    EXPECT_EQ(errors[0].message, "starting the update framework's updater failed: " + c.error);
    EXPECT_EQ(updater->take_activation_notice(), "0.3.23") << c.name << ": read before the start";
    // A disabled updater ignores the check and stays idle instead of showing a failure.
    updater->check();
    EXPECT_EQ(updater->phase(), UpdatePhase::idle()) << c.name;
  }
}

// One combination of the conditions for updates. Apart from the first case, each breaks one of
// them, except that without an application path there is no place for the folder either.
struct EnableCase {
  const char* name;
  std::optional<std::string> bundle_identifier;  // "production" stands for the build's own
  std::optional<std::string> app_name;           // none: the toolkit cannot tell
  bool framework_folder;
  bool enabled;
};

TEST(UpdaterEnable, OnlyTheProductionBundleWithTheFrameworkUpdates) {
  // The extension is compared exactly: ".APP" and ".App" turn updates off even though the
  // framework folder exists there.
  const std::vector<EnableCase> cases = {
      {"production bundle", "production", "Talvo Quorl.app", true, true},
      {"another bundle identifier", "com.example.talvo-quorl.dev", "Talvo Quorl.app", true, false},
      {"no bundle identifier", std::nullopt, "Talvo Quorl.app", true, false},
      {"upper-case extension", "production", "Talvo Quorl.APP", true, false},
      {"mixed-case extension", "production", "Talvo Quorl.App", true, false},
      {"not a bundle", "production", "talvo-quorl", true, false},
      {"no application path", "production", std::nullopt, false, false},
      {"no framework folder", "production", "Talvo Quorl.app", false, false},
  };
  for (const auto& c : cases) {
    test::TempHome home;
    test::EnvGuard env;
    env.set("HOME", home.home().string());
    env.set("TMPDIR", home.tmp().string());
    os::sim::FreshWorld world;
    std::vector<std::uint8_t> menu;
    status_menu::connect({}, [&](std::uint8_t state) { menu.push_back(state); });
    if (c.bundle_identifier) {
      framework().set_main_bundle_identifier(*c.bundle_identifier == "production"
                                                 ? std::string(production_bundle_identifier())
                                                 : *c.bundle_identifier);
    }
    std::optional<fs::path> app;
    if (c.app_name) app = home.root() / *c.app_name;
    framework().set_application_path(app);
    if (app && c.framework_folder) fs::create_directories(os::update_framework_path(*app));
    const fs::path record = home.data_dir() / "update-activation.json";
    test::write_text(record, kOlderToRunning);
    test::LogCapture logs;
    test::ManualExecutor exec;

    auto updater = Updater::create(exec);
    register_updater_menu_observer(*updater).detach();
    // Called in each case, so the count of background checks shows that a disabled updater passes
    // nothing on: one check if enabled, none otherwise.
    updater->check();
    exec.run_until_idle();

    EXPECT_EQ(updater->enabled(), c.enabled) << c.name;
    EXPECT_EQ(framework().bundles_loaded(), c.enabled ? 1 : 0) << c.name;
    EXPECT_EQ(framework().background_checks(), c.enabled ? 1 : 0) << c.name;
    // An enabled start consumes the record, a disabled one leaves it untouched for a later run.
    EXPECT_EQ(fs::exists(record), !c.enabled) << c.name << ": the record is read only if enabled";
    if (!c.enabled) {
      EXPECT_EQ(updater->phase(), UpdatePhase::idle()) << c.name;
      EXPECT_TRUE(menu.empty()) << c.name;
      EXPECT_TRUE(logs.events().empty()) << c.name << ": nothing is logged";
    }
    // The callback refers to this round's menu vector, so it must go before the round ends. The
    // checks above are all EXPECT, so a failed one does not skip this line.
    status_menu::disconnect();
  }
}

TEST(UpdaterEnable, TheSimulatedDesktopHasNoFrameworkByDefault) {
  test::TempHome home;
  test::EnvGuard env;
  env.set("HOME", home.home().string());
  // Neither an identifier nor an application path is set here, so the result shows the
  // simulation's defaults.
  os::sim::FreshWorld world;
  const fs::path record = home.data_dir() / "update-activation.json";
  test::write_text(record, kOlderToRunning);
  test::ManualExecutor exec;

  auto updater = Updater::create(exec);
  // Watches the lifetime without extending it: once the test's own pointer is reset, expiry proves
  // that no task in the executor still holds the updater.
  std::weak_ptr<Updater> watch = updater;
  exec.run_until_idle();

  EXPECT_FALSE(updater->enabled());
  EXPECT_EQ(framework().bundles_loaded(), 0);
  EXPECT_EQ(updater->take_activation_notice(), std::nullopt);
  EXPECT_EQ(test::read_text(record), kOlderToRunning);
  updater.reset();
  EXPECT_TRUE(watch.expired()) << "the event loop has ended and let go";
}

}  // namespace
}  // namespace tq::updater
