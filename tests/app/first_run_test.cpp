/*
 * Follows the start-up decision through its stages: the inputs are read from the simulated system
 * and the stored record, a plan is computed from them, and the accessibility prompt runs later on
 * an executor. Each stage is tested apart, so the decision table needs no simulated world and the
 * prompt test needs no plan. Time moves only when the prompt test advances the manual executor.
 */
#include <gtest/gtest.h>

#include "app/first_run.h"
#include "os/sim/world.h"
#include "support/manual_executor.h"

namespace tq {
namespace {

using app::decide_first_run;
using app::FirstRunInputs;

// Keeps the order of the tags, and the plan's commands are compared in order: OpenMain must come
// before OpenLogin.
std::vector<AppCommand> cmds(std::initializer_list<AppCommand::Tag> tags) {
  std::vector<AppCommand> out;
  for (auto t : tags) out.emplace_back(t);
  return out;
}

TEST(FirstRun, DecisionTable) {
  struct Case {
    FirstRunInputs in;  // accessibility, onboarded, dismissed, email, input monitoring
    int case_number;
    bool clear_reminder;
    bool prompt;
    std::vector<AppCommand> commands;
  };
  // The onboarded input outranks the others, then come the three requirements (accessibility,
  // email, input monitoring), and the dismissed reminder matters last. For example {false, true,
  // true, true, true} is onboarded, lacks accessibility and is dismissed: case 4, with the prompt
  // but without sign-in, since an email is there.
  const Case cases[] = {
      // A first start: only the onboarding, whatever else holds.
      {{true, false, false, true, true}, 1, false, false, cmds({AppCommand::OpenOnboarding})},
      {{false, false, true, false, false}, 1, false, false, cmds({AppCommand::OpenOnboarding})},
      // Everything in place: the main window; a dismissed reminder is cleared.
      {{true, true, false, true, true}, 2, false, false, cmds({AppCommand::OpenMain})},
      {{true, true, true, true, true}, 2, true, false, cmds({AppCommand::OpenMain})},
      // Something missing and the reminder not dismissed: the onboarding again, no prompt.
      {{true, true, false, true, false}, 3, false, false, cmds({AppCommand::OpenOnboarding})},
      {{false, true, false, true, true}, 3, false, false, cmds({AppCommand::OpenOnboarding})},
      {{true, true, false, false, true}, 3, false, false, cmds({AppCommand::OpenOnboarding})},
      // Dismissed: the main window, sign-in when no account, the prompt when trust is missing.
      {{false, true, true, false, true},
       4,
       false,
       true,
       cmds({AppCommand::OpenMain, AppCommand::OpenLogin})},
      {{true, true, true, false, false},
       4,
       false,
       false,
       cmds({AppCommand::OpenMain, AppCommand::OpenLogin})},
      {{false, true, true, true, true}, 4, false, true, cmds({AppCommand::OpenMain})},
      {{true, true, true, true, false}, 4, false, false, cmds({AppCommand::OpenMain})},
  };
  for (const auto& c : cases) {
    auto plan = decide_first_run(c.in);
    SCOPED_TRACE(::testing::Message()
                 << "A=" << c.in.accessibility << " onboarded=" << c.in.onboarded
                 << " dismissed=" << c.in.reminder_dismissed << " email=" << c.in.has_email
                 << " I=" << c.in.input_monitoring);
    EXPECT_EQ(plan.case_number, c.case_number);
    EXPECT_EQ(plan.clear_reminder, c.clear_reminder);
    EXPECT_EQ(plan.start_accessibility_prompt, c.prompt);
    EXPECT_EQ(plan.commands, c.commands);
  }
}

TEST(FirstRun, InputsComeFromTheSystemAndTheRecord) {
  os::sim::FreshWorld fresh;
  auto& world = os::sim::world();
  world.set_accessibility_trusted(false);
  world.set_input_monitoring_granted(true);
  // The two permissions are set to opposite values, so reading one for the other would fail. In
  // the same way the record's single false has to arrive as has_email.
  auto in = app::read_first_run_inputs({true, true, false});
  EXPECT_FALSE(in.accessibility);
  EXPECT_TRUE(in.input_monitoring);
  EXPECT_TRUE(in.onboarded);
  EXPECT_TRUE(in.reminder_dismissed);
  EXPECT_FALSE(in.has_email);
}

TEST(FirstRun, AccessibilityPromptComesOneAndAHalfSecondsLater) {
  os::sim::FreshWorld fresh;
  auto& world = os::sim::world();
  world.set_accessibility_trusted(false);
  test::ManualExecutor ex;
  app::start_accessibility_prompt_task(ex);
  // The delay is pinned from both sides: nothing at 1499 ms, one prompt at exactly 1500 ms, and
  // still one at 11500 ms, so the task does not repeat.
  ex.advance(std::chrono::milliseconds(1499));
  EXPECT_EQ(world.accessibility_prompts(), 0);
  ex.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(world.accessibility_prompts(), 1);
  ex.advance(std::chrono::seconds(10));
  EXPECT_EQ(world.accessibility_prompts(), 1);
}

}  // namespace
}  // namespace tq
