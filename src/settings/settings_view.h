#pragma once
// The settings view: a header, a sidebar of four tabs (General, Recording, Account, About) and a
// scrolling body. Every control writes the settings file at once. The same view fills the
// settings window and the main window's settings panel; each instance keeps its own tab, select
// and recording state while sharing the settings record, the account, the key tap and the
// updater with the rest of the program.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account/auth.h"
#include "account/updater.h"
#include "base/executor.h"
#include "base/shared.h"
#include "core/config.h"
#include "core/key_set.h"
#include "hud/windows.h"
#include "kit/view.h"
#include "settings/permissions.h"
#include "settings/settings_actions.h"
#include "system/key_tap.h"

namespace tq::kit {
class ScrollArea;
class Select;
}  // namespace tq::kit

namespace tq::settings {

enum class SettingsTab : std::uint8_t { General = 0, Recording = 1, Account = 2, About = 3 };

// The settings window: 660 x 480 at least, centred, titled "settings.window_title".
hud::WindowOptions window_options();

class SettingsView : public kit::View {
 public:
  // Opens on General and starts the 600 ms permission poll on `executor`. `tap` may be empty
  // (no key tap runs: nothing stands in its way, nothing is recorded); so may `updater`
  // (updates unavailable).
  SettingsView(base::Executor& executor, base::Shared<config::Config> config,
               base::Shared<auth::AuthState> auth, std::shared_ptr<platform::TapHandle> tap,
               std::shared_ptr<updater::Updater> updater, SettingsHooks hooks = {},
               QWidget* parent = nullptr);
  // Ends the poll and the waits; a recording this view started is cancelled on the tap.
  ~SettingsView() override;

  // What the controller reaches the view through; it expires with the view.
  std::weak_ptr<hud::SettingsPort> port() const;

  SettingsTab tab() const { return tab_; }
  void set_tab(SettingsTab tab);
  void show_about_tab();

  bool recording() const { return recorder_.recording(); }
  TriggerKind recording_kind() const { return recording_kind_; }
  bool signing_in() const { return sign_in_.waiting(); }
  const std::optional<std::string>& sign_in_error() const { return sign_in_.error(); }
  // The sign-in page's address while the browser could not open it.
  const std::optional<std::string>& unopened_page() const { return sign_in_.unopened_page(); }

  // The five selects' confirm handlers (a label, or nothing).
  void choose_theme(const std::optional<std::string>& label);
  void choose_appearance(const std::optional<std::string>& label);
  void choose_language(const std::optional<std::string>& label);
  void choose_translation_target(const std::optional<std::string>& label);
  void choose_cleanup_style(const std::optional<std::string>& label);

  void set_theme(const std::string& id);
  void set_appearance_mode(config::AppearanceMode mode);
  void set_language(const std::string& code);
  void set_cleanup_style(const std::string& style);
  void set_translation_target(const std::string& code);

  // Starts recording the shortcut of `kind` on the tap, or cancels this view's recording.
  void toggle_recording(TriggerKind kind);
  // Stores the key set as the shortcut of `kind`, saves and applies the triggers to the tap.
  void set_trigger(TriggerKind kind, const config::KeySet& keys);
  void reset_trigger(TriggerKind kind);
  // Hands the three key sets and push-to-talk to the tap; suppresses the Fn emoji picker when a
  // shortcut uses Fn.
  void apply_triggers() { actions_.apply_triggers(); }

  // Starts (or restarts) the browser sign-in from the Account tab.
  void sign_in();
  void sign_out();
  void check_updates();
  void restart_to_update();

  // One round of the permission poll: a redraw when something changed since the last.
  void poll_permissions();

  // What the view's controls change, and how far each change carries (the Behaviour group's
  // switches go there directly).
  SettingsActions& actions() { return actions_; }

 protected:
  void render() override;

 private:
  class Port;

  void refill_translated_selects();
  kit::Select* make_select(std::function<void(const std::optional<std::string>&)> on_confirm);

  kit::Element* render_header();
  kit::Element* render_sidebar();
  kit::Element* render_tab_button(SettingsTab tab, std::string_view id, std::string_view icon,
                                  std::string label);
  kit::Element* render_general();
  kit::Element* render_recording();
  kit::Element* render_shortcuts();
  kit::Element* render_shortcut_row(TriggerKind kind, std::string_view record_id,
                                    std::string_view reset_id, const config::KeySet& keys,
                                    platform::TapStatus tap_status);
  kit::Element* render_account();
  kit::Element* render_about();
  kit::Element* render_updates_row();

  base::Executor& executor_;
  base::Shared<config::Config> config_;
  base::Shared<auth::AuthState> auth_;
  std::shared_ptr<platform::TapHandle> tap_;
  std::shared_ptr<updater::Updater> updater_;
  std::shared_ptr<Port> port_;
  SettingsActions actions_;
  ShortcutRecorder recorder_;
  SignInFlow sign_in_;
  PermissionPoll poll_;

  updater::Subscription updater_subscription_;
  kit::Select* theme_select_ = nullptr;
  kit::Select* appearance_select_ = nullptr;
  kit::Select* language_select_ = nullptr;
  kit::Select* translation_select_ = nullptr;
  kit::Select* cleanup_select_ = nullptr;
  kit::ScrollArea* body_ = nullptr;
  // The interface language the translated selects' items are in.
  std::string seen_locale_;

  TriggerKind recording_kind_ = TriggerKind::Dictation;
  SettingsTab tab_ = SettingsTab::General;
  // Each tab keeps where it was scrolled to: a tab opens where the person left it, never at
  // another tab's offset.
  std::array<int, 4> tab_scroll_{};
  bool tab_changed_ = false;
  void switch_tab(SettingsTab tab);
};

}  // namespace tq::settings
