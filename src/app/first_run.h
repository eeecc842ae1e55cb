#pragma once
// Which window a user sees first: the onboarding until it is finished, the main window once the
// account and both permissions are in place, and a gentler path for users who dismissed the
// onboarding's reminder.

#include <vector>

#include "base/executor.h"
#include "core/app_command.h"

namespace tq::app {

struct FirstRunInputs {
  bool accessibility = false;  // A: read first
  bool onboarded = false;
  bool reminder_dismissed = false;
  bool has_email = false;
  bool input_monitoring = false;  // I: always read, last
};

struct FirstRunPlan {
  int case_number = 1;
  bool clear_reminder = false;  // set onboarding_reminder_dismissed false and save
  bool start_accessibility_prompt = false;
  std::vector<AppCommand> commands;  // sent once the capsule window is open
};

FirstRunPlan decide_first_run(const FirstRunInputs& in);

// What the settings record contributes; taken between the two permission reads.
struct FirstRunRecord {
  bool onboarded = false;
  bool reminder_dismissed = false;
  bool has_email = false;
};
FirstRunInputs read_first_run_inputs(const FirstRunRecord& record);

inline constexpr base::Duration kAccessibilityPromptDelay = std::chrono::milliseconds(1500);

// Shows the system's Accessibility trust prompt 1.5 s from now. Its answer is not used and trust
// is not tested again before the prompt.
base::TimerId start_accessibility_prompt_task(base::Executor& executor);

}  // namespace tq::app
