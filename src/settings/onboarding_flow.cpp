/*
 * Chooses which onboarding step is current and keeps that progress in the shared config.
 * Construction reads the config, the account and two system grants to pick the start step. From
 * then on next(), back() and signed_in_now() move through go_to_step(), which stores the step
 * before it asks for that step's permission. Sign-in and the grants are read again whenever they
 * are needed, so a change made elsewhere counts at the next call.
 */
#include "settings/onboarding_flow.h"

#include <algorithm>
#include <utility>

#include "os/desktop.h"
#include "system/insertion.h"
#include "system/platform.h"

namespace tq::settings {

namespace {

void ask_step_permission(std::uint32_t step) {
  switch (static_cast<OnboardingStep>(step)) {
    case OnboardingStep::Try:
      if (platform::microphone_status() == platform::MicrophoneStatus::NotDetermined) {
        platform::request_microphone_permission();
      }
      break;
    case OnboardingStep::InputMonitoring:
      if (!platform::input_monitoring_granted())
        os::desktop().permissions.request_input_monitoring();
      break;
    case OnboardingStep::Accessibility:
      if (!insertion::accessibility_trusted()) insertion::prompt_accessibility_trust();
      break;
    default:
      break;
  }
}

}  // namespace

std::uint32_t onboarding_start_step(bool preview, std::optional<std::uint32_t> saved,
                                    bool signed_in, bool accessibility, bool input_monitoring) {
  const bool all_granted = signed_in && accessibility && input_monitoring;
  const std::uint32_t missing = !signed_in ? 1 : !accessibility ? 2 : 3;
  if (preview) return all_granted ? 0 : missing;
  // The smaller step wins, so a missing requirement is not passed and nobody is pushed ahead:
  // saved 5 without Accessibility gives min(5, 2) = 2, while saved 1 without Input Monitoring
  // gives min(1, 3) = 1.
  const std::uint32_t resume = std::min(saved.value_or(0), kLastOnboardingStep);
  return all_granted ? resume : std::min(resume, missing);
}

OnboardingFlow::OnboardingFlow(base::Shared<config::Config> config,
                               base::Shared<auth::AuthState> auth)
    : config_(std::move(config)), auth_(std::move(auth)) {
  std::optional<std::uint32_t> saved;
  {
    // This borrow ends with the block, before the account and the system are queried.
    auto c = config_.borrow();
    preview_ = c->onboarded;
    saved = c->onboarding_step;
  }
  const std::uint32_t start =
      onboarding_start_step(preview_, saved, signed_in(), insertion::accessibility_trusted(),
                            platform::input_monitoring_granted());
  ask_step_permission(start);
  step_ = start;
}

bool OnboardingFlow::signed_in() const { return auth_.borrow()->email().has_value(); }

bool OnboardingFlow::requirement_missing() const {
  return !signed_in() || !insertion::accessibility_trusted() ||
         !platform::input_monitoring_granted();
}

void OnboardingFlow::go_to_step(std::uint32_t step) {
  step_ = step;
  if (!preview_) {
    // The mutable borrow ends with this block, before ask_step_permission() can bring up a system
    // prompt.
    auto c = config_.borrow_mut();
    c->onboarding_step = step;
    c->save();
  }
  ask_step_permission(step);
}

OnboardingFlow::Move OnboardingFlow::next() {
  if (step_ == static_cast<std::uint32_t>(OnboardingStep::Login) && !signed_in()) {
    return Move::SignIn;
  }
  if (step_ < kLastOnboardingStep) {
    go_to_step(step_ + 1);
    return Move::Moved;
  }
  finish();
  return Move::Finished;
}

bool OnboardingFlow::back() {
  if (step_ == 0) return false;
  go_to_step(step_ - 1);
  return true;
}

void OnboardingFlow::signed_in_now() {
  if (step_ < kLastOnboardingStep) go_to_step(step_ + 1);
}

void OnboardingFlow::finish() {
  auto c = config_.borrow_mut();
  c->onboarded = true;
  c->onboarding_step.reset();
  c->save();
}

void OnboardingFlow::closed() {
  // The flag is tested first, so the grants are queried only in preview mode.
  if (!preview_ || !requirement_missing()) return;
  auto c = config_.borrow_mut();
  c->onboarding_reminder_dismissed = true;
  c->save();
}

}  // namespace tq::settings
