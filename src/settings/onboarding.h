#pragma once
// The first-run onboarding: seven steps (language, sign-in, Accessibility, Input Monitoring, the
// dictation shortcut, the clean-up style, a practice dictation) in a small window that the
// controller opens. The controller reads whether it shows its practice step and hands it the
// practice dictation's text through port().

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/auth.h"
#include "account/login.h"
#include "base/executor.h"
#include "base/shared.h"
#include "core/app_command.h"
#include "core/config.h"
#include "hud/windows.h"
#include "kit/view.h"
#include "settings/onboarding_flow.h"
#include "settings/permissions.h"
#include "settings/settings_actions.h"
#include "system/key_tap.h"

namespace tq::kit {
class ScrollArea;
class Select;
}  // namespace tq::kit

namespace tq::settings {

// The step's label in the interface language; every value above 5 is the Try step's.
std::string onboarding_step_label(std::uint32_t step);

// The language step's options, in order: the label shown and the code stored.
struct LanguageOption {
  const char* label;
  const char* code;
};
inline constexpr LanguageOption kLanguageOptions[] = {
    {"简体中文", "zh-Hans"}, {"繁體中文", "zh-Hant"}, {"English", "en"}, {"日本語", "ja"}};
// The option index `ui_language` selects; any value not listed selects Simplified Chinese.
std::size_t language_index(const std::string& ui_language);

// What the onboarding needs of the program around it, which start-up supplies.
struct OnboardingHooks {
  // After a language change: the application menus built again in the new language and
  // installed.
  std::function<void()> rebuild_menus;
  // Every window drawn again; kit::redraw_all_windows when not given.
  std::function<void()> refresh_all_windows;
  // The "Restart app" buttons.
  std::function<void()> restart_app;
  // Removes the onboarding's window (finish and Skip); closes the view's top-level window when
  // not given. It runs inside the view's own click handler, so it must not destroy the view
  // before it returns (a window deleted on close is deleted on a later turn).
  std::function<void()> close_window;
  // How the browser sign-in's loopback listener runs (its clock and forwarder).
  login::LoopbackOptions loopback;
};

class OnboardingView : public kit::View {
 public:
  // Opens on the start step, asks for that step's permission (without saving the step) and
  // starts the 600 ms permission poll. `tap` may be empty (no key tap runs).
  OnboardingView(base::Executor& executor, base::Shared<config::Config> config,
                 base::Shared<auth::AuthState> auth, std::shared_ptr<platform::TapHandle> tap,
                 CommandSender commands, OnboardingHooks hooks = {}, QWidget* parent = nullptr);
  // Closing: a recording of this view is cancelled; in preview mode a requirement still
  // missing keeps start-up from opening the onboarding again.
  ~OnboardingView() override;

  // What the controller reaches the view through; it expires with the view.
  std::weak_ptr<hud::OnboardingPort> port() const;

  std::uint32_t step() const { return flow_.step(); }
  bool preview() const { return flow_.preview(); }
  bool recording() const { return recorder_.recording(); }
  bool signing_in() const { return sign_in_.waiting(); }
  const std::optional<std::string>& sign_in_error() const { return sign_in_.error(); }
  // The sign-in page's address while the browser could not open it.
  const std::optional<std::string>& unopened_page() const { return sign_in_.unopened_page(); }
  const std::optional<std::string>& practice_text() const { return practice_text_; }

  // Shows a step, remembers it (outside preview mode) and asks for its permission.
  void go_to_step(std::uint32_t step);
  // The primary footer button: on the Login step while signed out it starts (or restarts) the
  // browser sign-in and stays; elsewhere it moves on, and finishes on the last step.
  void next();
  void back();
  // Ends the onboarding (also Skip): onboarded, no saved step, the window removed.
  void finish();
  // Begins recording the dictation shortcut on the tap, or cancels this view's recording.
  void toggle_recording();
  // Where the desktop's bindings give the triggers: waits for the next trigger event to show it
  // as received, or ends that wait.
  void toggle_binding_check();
  bool checking_binding() const { return binding_check_.waiting(); }
  // Stores a recorded dictation shortcut and applies it to the running tap.
  void save_trigger(const config::KeySet& keys);
  // The practice dictation's text, shown in the practice field.
  void set_practice_text(const std::string& text);

  // The language and clean-up handlers, as the selects' confirm events call them.
  void choose_language(const std::optional<std::string>& label);
  void choose_cleanup(const std::optional<std::string>& label);

  PermissionSnapshot permission_snapshot() const;

 protected:
  void render() override;

 private:
  class Port;

  void start_sign_in();
  bool signed_in() const { return flow_.signed_in(); }
  void close_window();
  void refill_cleanup_select();

  kit::Element* render_frame_header();
  kit::Element* render_footer();
  kit::Element* render_step();
  kit::Element* render_welcome();
  kit::Element* render_login();
  kit::Element* render_permission_step(bool accessibility);
  kit::Element* render_hotkey();
  kit::Element* render_hotkey_bindings();
  kit::Element* render_cleanup();
  kit::Element* render_try();

  base::Executor& executor_;
  base::Shared<config::Config> config_;
  base::Shared<auth::AuthState> auth_;
  std::shared_ptr<platform::TapHandle> tap_;
  CommandSender commands_;
  std::function<void()> close_window_;
  std::shared_ptr<Port> port_;
  OnboardingFlow flow_;
  SettingsActions actions_;
  ShortcutRecorder recorder_;
  BindingCheck binding_check_;
  // A sign-in finished in the browser after the window closed still signs the user in.
  SignInFlow sign_in_;
  PermissionPoll poll_;

  std::optional<std::string> practice_text_;
  std::string seen_locale_;

  kit::Select* language_select_ = nullptr;
  kit::Select* cleanup_select_ = nullptr;
  kit::ScrollArea* body_ = nullptr;
};

// The onboarding window: 520 x 472 points, centred, no title.
hud::WindowOptions onboarding_window_options();

}  // namespace tq::settings
