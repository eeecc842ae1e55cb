/*
 * Turns the onboarding, account and permission state into a plan for the first windows.
 * read_first_run_inputs gathers the state, and decide_first_run only computes: the commands, the
 * cleared reminder and the delayed prompt are left for the caller to carry out.
 */
#include "app/first_run.h"

#include "system/insertion.h"
#include "system/platform.h"

namespace tq::app {

FirstRunPlan decide_first_run(const FirstRunInputs& in) {
  FirstRunPlan plan;
  if (!in.onboarded) {
    plan.case_number = 1;
    plan.commands = {AppCommand::OpenOnboarding};
    return plan;
  }
  bool ready = in.has_email && in.accessibility && in.input_monitoring;
  if (ready) {
    plan.case_number = 2;
    // Once cleared, a permission lost later leads to case 3, the onboarding, and not to case 4.
    plan.clear_reminder = in.reminder_dismissed;
    plan.commands = {AppCommand::OpenMain};
    return plan;
  }
  if (!in.reminder_dismissed) {
    plan.case_number = 3;
    plan.commands = {AppCommand::OpenOnboarding};
    return plan;
  }
  plan.case_number = 4;
  // With only input monitoring missing, the plan is the main window alone, without a prompt.
  plan.start_accessibility_prompt = !in.accessibility;
  plan.commands = {AppCommand::OpenMain};
  if (!in.has_email) plan.commands.push_back(AppCommand::OpenLogin);
  return plan;
}

FirstRunInputs read_first_run_inputs(const FirstRunRecord& record) {
  FirstRunInputs in;
  in.accessibility = insertion::accessibility_trusted();
  in.onboarded = record.onboarded;
  in.reminder_dismissed = record.reminder_dismissed;
  in.has_email = record.has_email;
  in.input_monitoring = platform::input_monitoring_granted();
  return in;
}

base::TimerId start_accessibility_prompt_task(base::Executor& executor) {
  return executor.post_after(kAccessibilityPromptDelay,
                             [] { (void)insertion::prompt_accessibility_trust(); });
}

}  // namespace tq::app
