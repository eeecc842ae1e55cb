// The onboarding window at each of its seven steps, with the states a step can show (signing in,
// a failed sign-in, signed in, a permission missing or granted, recording a shortcut, a practice
// text, a denied microphone), and the sign-in window in each of its states.

#include <QCoreApplication>
#include <QWidget>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

#include "app/assets.h"
#include "app/theme.h"
#include "gallery.h"
#include "i18n/i18n.h"
#include "kit/assets.h"
#include "kit/scroll_area.h"
#include "kit/theme.h"
#include "os/desktop.h"
#include "os/sim/bundle.h"
#include "os/sim/desktop.h"
#include "os/sim/keyboard.h"
#include "os/sim/privacy.h"
#include "os/sim/world.h"
#include "os/x11/parts.h"
#include "settings/login_view.h"
#include "settings/onboarding.h"
#include "system/bound_trigger.h"

namespace tq::gallery {
namespace {

// The samples sign in and out and close views whose settings are saved: all of that goes to a
// home of the gallery's own, never the user's.
void prepare() {
  static const bool done = [] {
    set_asset_source(std::make_shared<const assets::Assets>());
    theme::load_all_themes(kit::theme());
    std::filesystem::path home = std::filesystem::temp_directory_path() /
                                 ("tq-gallery-onboarding-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    // A bundle that declares the URL scheme: a sign-in starts no loopback listener.
    os::sim::bundle().set_info_plist(
        "<plist><dict><array><string>talvoquorl</string></array></dict></plist>");
    return true;
  }();
  (void)done;
}

// The desktop a sample shows: the permissions it reads while it draws.
struct Desktop {
  bool accessibility = true;
  bool input_monitoring = true;
  int microphone = 3;
};

// The tap thread's waits pass at once, so a tap that cannot be created fails for good quickly.
class HurriedTapClock final : public platform::TapClock {
 public:
  base::TimePoint now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(base::Duration) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  bool wait_for(base::Duration, base::Duration, const std::function<bool()>& done) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  }
  void wake() override {}
};

// A key tap that stopped in `status`, which the steps read: waiting for Accessibility, failed
// to start, or held off by missing Input Monitoring.
std::shared_ptr<platform::TapHandle> stopped_tap(platform::TapStatus status) {
  os::sim::FreshWorld world;
  auto [commands, unused] = make_command_channel();
  platform::TriggerConfig triggers{config::KeySet::from_codes({54}), {}, {}, false};
  std::shared_ptr<platform::TapClock> clock = platform::steady_tap_clock();
  switch (status) {
    case platform::TapStatus::Waiting:
      os::sim::world().set_accessibility_trusted(false);
      triggers.trigger = config::KeySet::from_codes({49, 59});  // an ordinary key: consuming
      break;
    case platform::TapStatus::Failed:
      os::sim::keyboard().fail_tap_creation(true, true);
      clock = std::make_shared<HurriedTapClock>();
      break;
    default:
      os::sim::world().set_input_monitoring_granted(false);
      break;
  }
  auto tap = platform::start_trigger_tap(commands, triggers, clock);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (tap->status() != status && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  tap->shutdown();
  return tap;
}

// Where a Wayland desktop has the person bind the triggers: sway's configuration, GNOME's custom
// shortcuts, KDE's custom shortcuts.
enum class Bindings { Sway, Gnome, Kde };

std::string_view gnome_text_key(std::string_view key) {
  if (key == "settings.shortcuts_desktop") return "settings.shortcuts_desktop_gnome";
  return os::x11::words_part().text_key(key);
}
os::TriggerBindings kde_bindings() { return os::TriggerBindings::KdeShortcuts; }
bool keys_kept() { return false; }

// The desktop of a Wayland compositor as the views see it, with a Linux desktop's words.
os::Desktop bindings_desktop(Bindings bindings) {
  os::Desktop d = os::sim::simulated_desktop();
  d.words = os::x11::words_part();
  d.key_stream.reads_person_keys = &keys_kept;
  if (bindings == Bindings::Gnome) d.words.text_key = &gnome_text_key;
  if (bindings == Bindings::Kde) d.key_stream.trigger_bindings = &kde_bindings;
  return d;
}

// The binding check after the desktop's binding handed in a press of the translation trigger.
void binding_received(settings::OnboardingView& view, base::Shared<auth::AuthState>&) {
  view.toggle_binding_check();
  (void)platform::take_for_bound_trigger_check({os::BoundTrigger::Translation, true, 1});
  (void)platform::take_for_bound_trigger_check({os::BoundTrigger::Translation, false, 2});
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// What one sample does to the view after it opened, before it draws.
struct OnboardingState {
  std::uint32_t step = 0;
  bool signed_in = false;
  Desktop desktop;
  bool empty_trigger = false;
  std::optional<platform::TapStatus> tap;
  // A Wayland desktop whose own bindings give the triggers, and where it has the person bind them.
  std::optional<Bindings> bindings;
  // The step scrolled to its end, where what lies below the window's height shows.
  bool scrolled_to_end = false;
  std::function<void(settings::OnboardingView&, base::Shared<auth::AuthState>&)> then;
};

config::AppearanceMode appearance(const SampleContext& ctx) {
  return ctx.appearance == kit::Appearance::Dark ? config::AppearanceMode::Dark
                                                 : config::AppearanceMode::Light;
}

base::Shared<config::Config> sample_config(const SampleContext& ctx) {
  config::Config c;
  c.onboarded = true;  // preview: moving between steps saves nothing
  c.ui_language = ctx.locale;
  c.appearance_mode = appearance(ctx);
  return base::Shared<config::Config>::make(std::move(c));
}

void use_desktop(const Desktop& d) {
  os::sim::world().set_accessibility_trusted(d.accessibility);
  os::sim::world().set_input_monitoring_granted(d.input_monitoring);
  os::sim::privacy().set_microphone_status(d.microphone);
}

QWidget* onboarding(const SampleContext& ctx, const OnboardingState& state) {
  prepare();
  i18n::init(ctx.locale);
  use_program_theme();
  std::shared_ptr<platform::TapHandle> tap;
  if (state.tap) tap = stopped_tap(*state.tap);
  // The sample's desktop while the view is built; the gallery's own comes back after.
  os::sim::FreshWorld world;
  use_desktop(state.desktop);
  auto config = sample_config(ctx);
  if (state.empty_trigger) config.borrow_mut()->trigger = config::KeySet();
  auto auth = base::Shared<auth::AuthState>::make(auth::AuthState::from_config(config::Config{}));
  if (state.signed_in) auth.borrow_mut()->sign_in("token", 3600, "ada@example.com");
  auto [commands, unused] = make_command_channel();
  settings::OnboardingHooks hooks;
  hooks.close_window = [] {};
  hooks.refresh_all_windows = [] {};
  const os::Desktop gallery_desktop = os::desktop();
  if (state.bindings) os::install_desktop(bindings_desktop(*state.bindings));
  auto* view = new settings::OnboardingView(ctx.executor, config, auth, tap, commands, hooks);
  view->go_to_step(state.step);
  if (state.then) state.then(*view, auth);
  view->flush_rebuild();
  if (state.scrolled_to_end) {
    // Kept until the window's layout, which holds it to the step's length.
    if (auto* body = view->findChild<kit::ScrollArea*>("ob-body")) body->set_scroll_y(1 << 20);
  }
  if (state.bindings) os::install_desktop(gallery_desktop);
  return in_window(view);
}

QWidget* login(
    const SampleContext& ctx, bool signed_in,
    const std::function<void(settings::LoginView&, base::Shared<auth::AuthState>&)>& then = {}) {
  prepare();
  i18n::init(ctx.locale);
  use_program_theme();
  auto config = sample_config(ctx);
  auto auth = base::Shared<auth::AuthState>::make(auth::AuthState::from_config(config::Config{}));
  if (signed_in) auth.borrow_mut()->sign_in("token", 3600, "ada@example.com");
  settings::LoginHooks hooks;
  hooks.close_window = [] {};
  hooks.refresh_all_windows = [] {};
  auto* view = new settings::LoginView(ctx.executor, config, auth, hooks);
  if (then) then(*view, auth);
  view->flush_rebuild();
  return in_window(view);
}

// `linux_words`: the step shows a key's label or a text a Linux desktop words otherwise.
void add_onboarding(std::string name, OnboardingState state, bool linux_words = false) {
  Sample s{"onboarding-" + std::move(name), 520, 472,
           [state](const SampleContext& ctx) { return onboarding(ctx, state); }};
  s.linux_words = linux_words;
  add_sample(std::move(s));
}

// A sign-in that another part of the program cancels: the view shows the interruption.
template <class View>
void interrupted(View& view, base::Shared<auth::AuthState>& auth) {
  if constexpr (std::is_same_v<View, settings::LoginView>) {
    view.start_login();
  } else {
    view.next();
  }
  auth.borrow_mut()->clear();
}

const bool registered = [] {
  add_onboarding("0-welcome", {});
  add_onboarding("1-login", {.step = 1});
  add_onboarding("1-login-waiting", {.step = 1, .then = [](auto& view, auto&) { view.next(); }});
  add_onboarding("1-login-failed",
                 {.step = 1, .then = [](auto& view, auto& auth) { interrupted(view, auth); }});
  add_onboarding("1-login-signed-in", {.step = 1, .signed_in = true});
  add_onboarding("2-accessibility-missing",
                 {.step = 2, .signed_in = true, .desktop = {.accessibility = false}});
  add_onboarding("2-accessibility-granted", {.step = 2, .signed_in = true});
  add_onboarding("2-accessibility-tap-failed",
                 {.step = 2, .signed_in = true, .tap = platform::TapStatus::Failed});
  add_onboarding("3-input-monitoring-missing",
                 {.step = 3, .signed_in = true, .desktop = {.input_monitoring = false}}, true);
  add_onboarding("3-input-monitoring-granted", {.step = 3, .signed_in = true});
  add_onboarding("4-hotkey", {.step = 4, .signed_in = true}, true);
  add_onboarding(
      "4-hotkey-recording",
      {.step = 4, .signed_in = true, .then = [](auto& view, auto&) { view.toggle_recording(); }});
  add_onboarding("4-hotkey-unset", {.step = 4, .signed_in = true, .empty_trigger = true});
  add_onboarding("4-hotkey-needs-accessibility",
                 {.step = 4, .signed_in = true, .tap = platform::TapStatus::Waiting}, true);
  add_onboarding("4-hotkey-needs-input-monitoring",
                 {.step = 4, .signed_in = true, .tap = platform::TapStatus::InputMonitoringMissing},
                 true);
  // Wayland: the triggers come from the compositor's bindings (sway, GNOME, KDE).
  add_onboarding("2-accessibility-wayland",
                 {.step = 2, .signed_in = true, .bindings = Bindings::Sway}, true);
  add_onboarding("4-hotkey-wayland-sway",
                 {.step = 4, .signed_in = true, .bindings = Bindings::Sway}, true);
  add_onboarding("4-hotkey-wayland-sway-checking",
                 {.step = 4,
                  .signed_in = true,
                  .bindings = Bindings::Sway,
                  .scrolled_to_end = true,
                  .then = [](auto& view, auto&) { view.toggle_binding_check(); }},
                 true);
  add_onboarding("4-hotkey-wayland-sway-received",
                 {.step = 4,
                  .signed_in = true,
                  .bindings = Bindings::Sway,
                  .scrolled_to_end = true,
                  .then = binding_received},
                 true);
  add_onboarding("4-hotkey-wayland-gnome",
                 {.step = 4, .signed_in = true, .bindings = Bindings::Gnome}, true);
  add_onboarding("4-hotkey-wayland-kde", {.step = 4, .signed_in = true, .bindings = Bindings::Kde},
                 true);
  add_onboarding("6-try-wayland", {.step = 6, .signed_in = true, .bindings = Bindings::Sway}, true);
  add_onboarding("5-cleanup", {.step = 5, .signed_in = true});
  add_onboarding("6-try", {.step = 6, .signed_in = true}, true);
  add_onboarding(
      "6-try-practice",
      {.step = 6,
       .signed_in = true,
       .then =
           [](auto& view, auto&) {
             view.set_practice_text("Let's meet at three tomorrow and go over the launch plan.");
           }},
      true);
  add_onboarding(
      "6-try-microphone-denied",
      {.step = 6, .signed_in = true, .desktop = {.microphone = 2}, .empty_trigger = true});

  add_sample(
      {"login-signed-out", 400, 420, [](const SampleContext& ctx) { return login(ctx, false); }});
  add_sample({"login-waiting", 400, 420, [](const SampleContext& ctx) {
                return login(ctx, false, [](auto& view, auto&) { view.start_login(); });
              }});
  add_sample({"login-failed", 400, 420, [](const SampleContext& ctx) {
                return login(ctx, false, [](auto& view, auto& auth) { interrupted(view, auth); });
              }});
  add_sample(
      {"login-signed-in", 400, 420, [](const SampleContext& ctx) { return login(ctx, true); }});
  return true;
}();

}  // namespace
}  // namespace tq::gallery
