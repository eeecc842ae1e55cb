// The settings window on each of its tabs, with the states a tab can show: permissions granted
// or missing, an account signed out, signing in, failed or signed in, and the update row of a
// development build or with an update on the way.

#include <QWidget>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "account/updater.h"
#include "app/assets.h"
#include "app/theme.h"
#include "gallery.h"
#include "i18n/i18n.h"
#include "kit/assets.h"
#include "kit/theme.h"
#include "os/sim/bundle.h"
#include "os/sim/privacy.h"
#include "os/sim/update_framework.h"
#include "os/sim/world.h"
#include "os/update_framework.h"
#include "settings/settings_view.h"
#include "system/key_tap.h"

namespace tq::gallery {
namespace {

// Signing in and out saves the settings: all of that goes to a home of the gallery's own.
std::filesystem::path prepare() {
  static const std::filesystem::path home = [] {
    set_asset_source(std::make_shared<const assets::Assets>());
    theme::load_all_themes(kit::theme());
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("tq-gallery-settings-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    setenv("HOME", dir.c_str(), 1);
    os::sim::bundle().set_info_plist(
        "<plist><dict><array><string>talvoquorl</string></array></dict></plist>");
    return dir;
  }();
  return home;
}

// One key tap for the samples that record a shortcut, ended when the gallery exits.
std::shared_ptr<platform::TapHandle> sample_tap() {
  static std::shared_ptr<platform::TapHandle> tap = [] {
    auto [commands, unused] = make_command_channel();
    const config::Config c;
    auto handle = platform::start_trigger_tap(
        commands, {c.trigger, c.correction_trigger, c.translation_trigger, c.hold_to_talk});
    std::atexit([] { sample_tap()->shutdown(); });
    return handle;
  }();
  return tap;
}

struct SettingsState {
  settings::SettingsTab tab = settings::SettingsTab::General;
  bool signed_in = false;
  bool permissions_missing = false;
  // A production bundle whose framework has found an update.
  bool update_found = false;
  bool with_tap = false;
  std::function<void(settings::SettingsView&, base::Shared<auth::AuthState>&)> then;
};

QWidget* settings_view(const SampleContext& ctx, const SettingsState& state) {
  const std::filesystem::path home = prepare();
  i18n::init(ctx.locale);
  use_program_theme();
  // The sample's desktop while the view is built; the gallery's own comes back after.
  os::sim::FreshWorld world;
  if (state.permissions_missing) {
    os::sim::world().set_accessibility_trusted(false);
    os::sim::world().set_input_monitoring_granted(false);
    os::sim::privacy().set_microphone_status(2);
  } else {
    os::sim::privacy().set_microphone_status(3);
  }
  config::Config c;
  c.ui_language = ctx.locale;
  c.appearance_mode = ctx.appearance == kit::Appearance::Dark ? config::AppearanceMode::Dark
                                                              : config::AppearanceMode::Light;
  auto config = base::Shared<config::Config>::make(std::move(c));
  auto auth = base::Shared<auth::AuthState>::make(auth::AuthState::from_config(config::Config{}));
  if (state.signed_in) auth.borrow_mut()->sign_in("token", 3600, "ada@example.com");

  std::shared_ptr<updater::Updater> updater;
  auto& framework = os::sim::update_framework();
  if (state.update_found) {
    const auto bundle = home / "Applications" / "Talvo Quorl.app";
    std::filesystem::create_directories(os::update_framework_path(bundle));
    framework.set_main_bundle_identifier(std::string(updater::production_bundle_identifier()));
    framework.set_application_path(bundle);
  }
  updater = updater::Updater::create(ctx.executor);
  if (state.update_found) framework.report_found("0.4.0");

  settings::SettingsHooks hooks;
  hooks.refresh_all_windows = [] {};
  auto* view = new settings::SettingsView(ctx.executor, config, auth,
                                          state.with_tap ? sample_tap() : nullptr, updater, hooks);
  view->set_tab(state.tab);
  if (state.then) state.then(*view, auth);
  view->flush_rebuild();
  return in_window(view);
}

// `height`: the window's, or taller so that a long tab shows whole.
// `linux_words`: the tab shows a key's label, which a Linux desktop words otherwise.
void add_settings(std::string name, SettingsState state, int height = 480,
                  bool linux_words = false) {
  Sample s{"settings-" + std::move(name), 660, height,
           [state](const SampleContext& ctx) { return settings_view(ctx, state); }};
  s.linux_words = linux_words;
  add_sample(std::move(s));
}

const bool registered = [] {
  using settings::SettingsTab;
  add_settings("general", {});
  add_settings("general-whole", {}, 1040);
  add_settings("general-permissions-missing", {.permissions_missing = true}, 1040);
  add_settings("recording", {.tab = SettingsTab::Recording}, 560, true);
  add_settings("recording-recording",
               {.tab = SettingsTab::Recording,
                .with_tap = true,
                .then = [](auto& view,
                           auto&) { view.toggle_recording(settings::TriggerKind::Translation); }},
               560, true);
  add_settings("account-signed-out", {.tab = SettingsTab::Account});
  add_settings("account-signing-in",
               {.tab = SettingsTab::Account, .then = [](auto& view, auto&) { view.sign_in(); }});
  add_settings("account-failed", {.tab = SettingsTab::Account, .then = [](auto& view, auto& auth) {
                                    view.sign_in();
                                    auth.borrow_mut()->clear();
                                  }});
  add_settings("account-signed-in", {.tab = SettingsTab::Account, .signed_in = true});
  add_settings("about-dev-build", {.tab = SettingsTab::About});
  add_settings("about-update-found", {.tab = SettingsTab::About, .update_found = true});
  return true;
}();

}  // namespace
}  // namespace tq::gallery
