#pragma once
// The onboarding's course apart from drawing: the step it opens on, each step it moves to (saved
// in the settings outside preview mode, with that step's permission asked for), the finish, and
// what closing it leaves for start-up. The view calls these and draws the step. Main thread.

#include <cstdint>
#include <optional>

#include "account/auth.h"
#include "base/shared.h"
#include "core/config.h"

namespace tq::settings {

// The step shown, 0 to 6.
enum class OnboardingStep : std::uint32_t {
  Welcome = 0,
  Login = 1,
  Accessibility = 2,
  InputMonitoring = 3,
  Hotkey = 4,
  Cleanup = 5,
  Try = 6,
};
inline constexpr std::uint32_t kOnboardingStepCount = 7;
inline constexpr std::uint32_t kLastOnboardingStep = 6;

// The step the onboarding opens on. Outside preview mode it resumes the saved step (at most the
// last), unless a requirement went missing meanwhile: then the first missing one (sign-in, then
// Accessibility, then Input Monitoring) when it comes earlier. In preview mode it opens on the
// first missing requirement, or on Welcome when nothing is missing.
std::uint32_t onboarding_start_step(bool preview, std::optional<std::uint32_t> saved,
                                    bool signed_in, bool accessibility, bool input_monitoring);

class OnboardingFlow {
 public:
  // What the primary button did.
  enum class Move : std::uint8_t {
    SignIn,    // on the Login step while signed out: nothing moved, the sign-in is the view's
    Moved,     // to the next step
    Finished,  // past the last step: as finish()
  };

  // Preview mode when the program was onboarded already. Opens on the start step and asks for
  // its permission, without saving the step.
  OnboardingFlow(base::Shared<config::Config> config, base::Shared<auth::AuthState> auth);

  std::uint32_t step() const { return step_; }
  bool preview() const { return preview_; }
  bool signed_in() const;

  // Shows a step, remembers it (outside preview mode) and asks for its permission.
  void go_to_step(std::uint32_t step);
  Move next();
  // One step back; false on the first step, where nothing moves.
  bool back();
  // After a browser sign-in: on to the next step, unless on the last.
  void signed_in_now();
  // Ends the onboarding (also Skip): onboarded, no saved step.
  void finish();
  // The window goes: in preview mode a requirement still missing keeps start-up from opening
  // the onboarding again.
  void closed();

 private:
  bool requirement_missing() const;

  base::Shared<config::Config> config_;
  base::Shared<auth::AuthState> auth_;
  std::uint32_t step_ = 0;
  bool preview_ = false;
};

}  // namespace tq::settings
