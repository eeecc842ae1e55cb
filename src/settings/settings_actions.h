#pragma once
// What the settings window and the onboarding do, apart from drawing: every change writes the
// settings file at once and carries itself beyond it (the theme, the interface language, the key
// tap's triggers, the login item); a shortcut is recorded on the running tap; a browser sign-in
// waits for its outcome. The views call these and draw what they report. Main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/auth.h"
#include "account/login.h"
#include "base/channel.h"
#include "base/executor.h"
#include "base/shared.h"
#include "core/config.h"
#include "core/key_set.h"
#include "os/url_scheme.h"
#include "system/key_tap.h"

namespace tq::settings {

// Which shortcut a row changes; the numbers are those of the settings fields' order.
enum class TriggerKind : std::uint8_t { Dictation = 0, Correction = 1, Translation = 2 };

// What a reset stores: [54], [54, 61] and [61].
config::KeySet default_trigger(TriggerKind kind);

// What the settings need of the program above them, which start-up supplies (the settings do not
// reach into the application layer themselves).
struct SettingsHooks {
  // Makes the theme preset current in the appearance mode and redraws every window.
  std::function<void(const std::string& theme_id, config::AppearanceMode mode)> apply_theme;
  // After a language change: the application menus built again in the new language and
  // installed.
  std::function<void()> rebuild_menus;
  // After a language change: what the kit does not redraw itself (window titles).
  std::function<void()> relabel_windows;
  // The "Restart app" button: quit, and start the program again.
  std::function<void()> restart_app;
  // Every window drawn again; the views draw every window of the kit when it is not given.
  std::function<void()> refresh_all_windows;
  // Puts an interface language in force (its texts, its script's font, the status menu's
  // labels); the views use apply_interface_language when it is not given.
  std::function<void(const std::string& code, const config::Config& config)> apply_language;
  // How the browser sign-in's loopback listener runs (its clock and forwarder).
  login::LoopbackOptions loopback;
};

class SettingsActions {
 public:
  // `tap` may be empty (no key tap runs).
  SettingsActions(base::Shared<config::Config> config, std::shared_ptr<platform::TapHandle> tap,
                  SettingsHooks hooks);

  void set_theme(const std::string& id);
  void set_appearance_mode(config::AppearanceMode mode);
  // Saves the language, puts it in force, rebuilds the menus (the application's and the status
  // bar's), relabels the windows and draws every window again.
  void set_language(const std::string& code);
  void set_cleanup_style(const std::string& style);
  void set_translation_target(const std::string& code);

  // A change of push-to-talk starts its hint's count again and goes to the tap.
  void set_hold_to_talk(bool on);
  void set_play_sounds(bool on);
  void set_mute_while_recording(bool on);
  void set_receipt_enabled(bool on);
  void set_launch_at_login(bool on);

  // Stores the key set as the shortcut of `kind`, saves and applies the triggers to the tap.
  void set_trigger(TriggerKind kind, const config::KeySet& keys);
  void reset_trigger(TriggerKind kind);
  // Hands the three key sets and push-to-talk to the tap and the status menu's labels;
  // suppresses the Fn emoji picker when a shortcut uses Fn.
  void apply_triggers();

  void restart_app() const;
  void refresh_all_windows() const;
  const SettingsHooks& hooks() const { return hooks_; }

 private:
  base::Shared<config::Config> config_;
  std::shared_ptr<platform::TapHandle> tap_;
  SettingsHooks hooks_;
};

// One view's recording of a shortcut on the key tap. Only the recording it started is cancelled:
// one another view started since stays live. Main thread.
class ShortcutRecorder {
 public:
  // `tap` may be empty: a recording then waits for nothing.
  ShortcutRecorder(base::Executor& executor, std::shared_ptr<platform::TapHandle> tap);
  // A recording still running is cancelled on the tap.
  ~ShortcutRecorder();
  ShortcutRecorder(const ShortcutRecorder&) = delete;
  ShortcutRecorder& operator=(const ShortcutRecorder&) = delete;

  // Starts recording (ending this recorder's earlier one); `recorded` runs once on the executor
  // with the chord the tap recorded, after the recorder has left its recording state. A channel
  // that closes without a chord (another recording replaced this one) changes nothing: the
  // recorder stays recording until cancel().
  void start(std::function<void(const config::KeySet&)> recorded);
  void cancel();
  bool recording() const { return recording_; }

 private:
  base::Executor& executor_;
  std::shared_ptr<platform::TapHandle> tap_;
  bool recording_ = false;
  platform::RecordingToken token_ = 0;
  std::optional<base::Receiver<config::KeySet>> task_;
  std::shared_ptr<ShortcutRecorder*> self_ = std::make_shared<ShortcutRecorder*>(this);
};

// The check that a desktop's binding reaches the program, where the triggers come from the
// desktop's bindings and no recorder can listen: the next trigger event is taken (it starts no
// take) and reported as received. Main thread.
class BindingCheck {
 public:
  explicit BindingCheck(base::Executor& executor);
  // A check still waiting is ended.
  ~BindingCheck();
  BindingCheck(const BindingCheck&) = delete;
  BindingCheck& operator=(const BindingCheck&) = delete;

  // Waits for the next event (forgetting one received before); `changed` runs on the executor
  // once it came.
  void start(std::function<void()> changed);
  void cancel();
  bool waiting() const { return waiting_; }
  const std::optional<os::BoundTriggerEvent>& received() const { return received_; }

 private:
  base::Executor& executor_;
  bool waiting_ = false;
  std::uint64_t token_ = 0;
  std::optional<os::BoundTriggerEvent> received_;
  std::optional<base::Receiver<os::BoundTriggerEvent>> task_;
  std::shared_ptr<BindingCheck*> self_ = std::make_shared<BindingCheck*>(this);
};

// Whether a sign-in's wait ends with the flow that started it, or lives on so that a sign-in
// finished in the browser after the window closed still signs the user in.
enum class WaitLifetime : std::uint8_t { WithFlow, BeyondFlow };

// A view's browser sign-in: whether it waits, why it failed, the page the browser could not
// open. Main thread.
class SignInFlow {
 public:
  // `changed` runs when what the flow reports changed while the flow lives.
  SignInFlow(base::Executor& executor, base::Shared<auth::AuthState> auth,
             base::Shared<config::Config> config, login::LoopbackOptions loopback,
             WaitLifetime lifetime, std::function<void()> changed);
  ~SignInFlow();
  SignInFlow(const SignInFlow&) = delete;
  SignInFlow& operator=(const SignInFlow&) = delete;

  // Starts (or restarts) the sign-in; an earlier wait of this flow is abandoned first, so that
  // the new attempt's cancelling it shows no failure. On success the account takes the tokens,
  // then `signed_in` runs while the flow lives and `afterwards` runs in any case.
  void start(std::function<void()> signed_in, std::function<void()> afterwards = {});

  bool waiting() const { return waiting_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<std::string>& unopened_page() const { return unopened_page_.url(); }

 private:
  struct Task;

  base::Executor& executor_;
  base::Shared<auth::AuthState> auth_;
  base::Shared<config::Config> config_;
  login::LoopbackOptions loopback_;
  WaitLifetime lifetime_;
  std::function<void()> changed_;
  bool waiting_ = false;
  std::optional<std::string> error_;
  login::UnopenedPage unopened_page_;
  std::shared_ptr<Task> task_;
  std::shared_ptr<SignInFlow*> self_ = std::make_shared<SignInFlow*>(this);
};

}  // namespace tq::settings
