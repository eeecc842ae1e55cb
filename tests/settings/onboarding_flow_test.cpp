// The onboarding's course without its window and without an application object: the settings
// file in a temporary home, the simulated desktop's permissions and the prompts it counts.

#include "settings/onboarding_flow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "os/sim/privacy.h"
#include "os/sim/world.h"
#include "settings/settings_world.h"

namespace tq::settings {
namespace {

using Move = OnboardingFlow::Move;

// What the desktop was asked for, counted since the world stood up.
struct Asked {
  int accessibility = 0;
  int input_monitoring = 0;
  int microphone = 0;
  // Lets a test compare all three counts at once, so an unexpected prompt for another permission
  // fails too.
  bool operator==(const Asked&) const = default;
};

// Gives a failed comparison named counts in the test's output.
std::ostream& operator<<(std::ostream& out, const Asked& a) {
  return out << "{accessibility " << a.accessibility << ", input monitoring " << a.input_monitoring
             << ", microphone " << a.microphone << "}";
}

class OnboardingFlowTest : public test_support::SettingsWorldTest {
 protected:
  void sign_in() { auth_.borrow_mut()->sign_in("token-1", 3600, "user@example.com"); }
  // Sets both permissions each time, so a call leaves nothing over from an earlier one.
  void grant(bool accessibility, bool input_monitoring) {
    os::sim::world().set_accessibility_trusted(accessibility);
    os::sim::world().set_input_monitoring_granted(input_monitoring);
  }
  Asked asked() const {
    // The order must match the fields of Asked, since the braces fill them by position.
    return {os::sim::world().accessibility_prompt_requests(),
            os::sim::privacy().listen_event_prompts(), os::sim::privacy().microphone_requests()};
  }
  static std::filesystem::path settings_file() { return *config::data_dir() / "config.json"; }
  static bool settings_written() { return std::filesystem::exists(settings_file()); }
};

// The earliest missing requirement wins over the saved step: 5 with Accessibility missing opens on
// 2. A saved 9 is cut to the last step, 6, which then asks for the microphone. A preview ignores
// the saved step and opens on 0 when nothing is missing.
TEST_F(OnboardingFlowTest, ItOpensOnItsStartStepAndAsksForThatStepsPermissionWithoutSaving) {
  const struct {
    const char* name;
    bool onboarded;
    std::optional<std::uint32_t> saved;
    bool signed_in, accessibility, input_monitoring;
    std::uint32_t step;
    Asked asked;
  } cases[] = {
      {"first run", false, std::nullopt, false, true, true, 0, {}},
      {"resumes", false, 4, true, true, true, 4, {}},
      {"a saved step past the last", false, 9, true, true, true, 6, {0, 0, 1}},
      {"Accessibility went missing", false, 5, true, false, true, 2, {1, 0, 0}},
      {"Input Monitoring went missing", false, 5, true, true, false, 3, {0, 1, 0}},
      {"preview, nothing missing", true, 5, true, true, true, 0, {}},
      {"preview, signed out", true, 5, false, true, true, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each case starts the prompt counts at zero, so `asked` holds this case's
    // prompts alone.
    os::sim::FreshWorld world;
    // With status 0 the microphone step asks; with 3, used further down, it does not.
    os::sim::privacy().set_microphone_status(0);
    auth_.borrow_mut()->clear();
    if (c.signed_in) sign_in();
    grant(c.accessibility, c.input_monitoring);
    {
      // Changed in memory only, with no save, so a settings file found afterwards could only have
      // been written by the flow.
      auto config = config_.borrow_mut();
      config->onboarded = c.onboarded;
      config->onboarding_step = c.saved;
    }
    OnboardingFlow flow(config_, auth_);
    EXPECT_EQ(flow.step(), c.step);
    EXPECT_EQ(flow.preview(), c.onboarded);
    EXPECT_EQ(asked(), c.asked);
    EXPECT_FALSE(settings_written());
  }
}

// The expected counts add up over the whole walk. Step 4 asks for nothing, so they stay at {1, 1,
// 1}; returning to step 2 with trust still missing asks again and makes it {2, 1, 1}.
TEST_F(OnboardingFlowTest, EachStepIsSavedAndAsksForItsPermission) {
  grant(false, false);
  os::sim::privacy().set_microphone_status(0);
  OnboardingFlow flow(config_, auth_);
  ASSERT_EQ(flow.step(), 0u);
  const struct {
    std::uint32_t step;
    Asked asked;
  } cases[] = {
      {2, {1, 0, 0}}, {3, {1, 1, 0}}, {6, {1, 1, 1}}, {4, {1, 1, 1}}, {2, {2, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    flow.go_to_step(c.step);
    EXPECT_EQ(flow.step(), c.step);
    EXPECT_EQ(config::Config::load().onboarding_step, c.step);
    EXPECT_EQ(asked(), c.asked);
  }

  // Granted, nothing is asked again.
  grant(true, true);
  os::sim::privacy().set_microphone_status(3);
  flow.go_to_step(2);
  flow.go_to_step(3);
  flow.go_to_step(6);
  // Unchanged from the end of the table, though all three asking steps were entered again.
  EXPECT_EQ(asked(), (Asked{2, 1, 1}));
}

TEST_F(OnboardingFlowTest, APreviewSavesNoStepButFinishes) {
  sign_in();
  // Having finished once is what makes the next flow a preview.
  config_.borrow_mut()->onboarded = true;
  OnboardingFlow flow(config_, auth_);
  ASSERT_TRUE(flow.preview());
  flow.go_to_step(4);
  EXPECT_EQ(flow.step(), 4u);
  EXPECT_FALSE(settings_written());
  // Finishing writes the file even in a preview, which saved nothing while moving between steps.
  flow.finish();
  EXPECT_TRUE(config::Config::load().onboarded);
  EXPECT_FALSE(config::Config::load().onboarding_step);
}

TEST_F(OnboardingFlowTest, NextWaitsForTheSignInOnTheLoginStepAndFinishesAfterTheLast) {
  OnboardingFlow flow(config_, auth_);
  EXPECT_EQ(flow.next(), Move::Moved);
  ASSERT_EQ(flow.step(), 1u);
  // SignIn tells the caller to start the sign-in; the flow itself stays on step 1 and the saved
  // step stays 1.
  EXPECT_EQ(flow.next(), Move::SignIn);
  EXPECT_EQ(flow.step(), 1u) << "nothing moves while signed out";
  EXPECT_EQ(config::Config::load().onboarding_step, 1u);

  sign_in();
  // Signing in alone moves nothing; the flow has to be told, and then goes from 1 to 2.
  flow.signed_in_now();
  EXPECT_EQ(flow.step(), 2u) << "the sign-in moves on by itself";
  // Starts at 3 because the sign-in already led to 2; each next() moves and saves exactly one
  // step.
  for (std::uint32_t step = 3; step <= kLastOnboardingStep; ++step) {
    EXPECT_EQ(flow.next(), Move::Moved);
    EXPECT_EQ(flow.step(), step);
    EXPECT_EQ(config::Config::load().onboarding_step, step);
  }
  flow.signed_in_now();
  EXPECT_EQ(flow.step(), kLastOnboardingStep) << "a late sign-in does not leave the last step";
  EXPECT_FALSE(config::Config::load().onboarded);

  // Only a next() on the last step finishes: it sets the onboarded flag and clears the saved step.
  EXPECT_EQ(flow.next(), Move::Finished);
  const config::Config saved = config::Config::load();
  EXPECT_TRUE(saved.onboarded);
  EXPECT_FALSE(saved.onboarding_step) << "a finished onboarding resumes nowhere";
}

TEST_F(OnboardingFlowTest, BackStopsAtTheFirstStep) {
  sign_in();
  config_.borrow_mut()->onboarding_step = 2;
  OnboardingFlow flow(config_, auth_);
  ASSERT_EQ(flow.step(), 2u);
  // True means a step was taken: 2 to 1, then 1 to 0. At 0 the call returns false and the saved
  // step stays 0.
  EXPECT_TRUE(flow.back());
  EXPECT_EQ(config::Config::load().onboarding_step, 1u);
  EXPECT_TRUE(flow.back());
  EXPECT_FALSE(flow.back());
  EXPECT_EQ(flow.step(), 0u);
  EXPECT_EQ(config::Config::load().onboarding_step, 0u);
}

// The reminder stops only when both hold: the flow is a preview and a requirement is missing at
// closing. A first run closed while signed out therefore keeps it.
TEST_F(OnboardingFlowTest, ClosingAPreviewWithARequirementMissingStopsTheReminder) {
  const struct {
    const char* name;
    bool onboarded, signed_in, accessibility, input_monitoring;
    bool dismissed;
  } cases[] = {
      {"first run, signed out", false, false, true, true, false},
      {"preview, nothing missing", true, true, true, true, false},
      {"preview, signed out", true, false, true, true, true},
      {"preview, no Accessibility", true, true, false, true, true},
      {"preview, no Input Monitoring", true, true, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the case before saved, so the load at the end cannot read an old result. A
    // missing file is no error here.
    std::filesystem::remove(settings_file());
    auth_.borrow_mut()->clear();
    if (c.signed_in) sign_in();
    // Everything is granted while the flow opens; the case's own permissions come after that.
    grant(true, true);
    {
      auto config = config_.borrow_mut();
      *config = config::Config{};
      config->onboarded = c.onboarded;
    }
    OnboardingFlow flow(config_, auth_);
    // What counts is the desktop when the window goes, not when it opened.
    grant(c.accessibility, c.input_monitoring);
    flow.closed();
    EXPECT_EQ(config_.borrow()->onboarding_reminder_dismissed, c.dismissed);
    EXPECT_EQ(config::Config::load().onboarding_reminder_dismissed, c.dismissed);
  }
}

}  // namespace
}  // namespace tq::settings
