#include "app/startup.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account/auth.h"
#include "account/login.h"
#include "account/updater.h"
#include "app/app_windows.h"
#include "app/assets.h"
#include "app/command_line.h"
#include "app/desktop_choice.h"
#include "app/first_run.h"
#include "app/menu.h"
#include "app/relaunch.h"
#include "app/theme.h"
#include "base/background.h"
#include "base/env.h"
#include "base/fatal.h"
#include "base/log.h"
#include "base/main_thread.h"
#include "base/memory.h"
#include "base/qt_executor.h"
#include "base/shared.h"
#include "base/temp_folder.h"
#include "capsule/capsule_view.h"
#include "context/capture_blacklist.h"
#include "context/dictionary.h"
#include "context/screen_terms.h"
#include "core/config.h"
#include "core/logging.h"
#include "hud/hud_view.h"
#include "hud/live_ports.h"
#include "i18n/i18n.h"
#include "kit/assets.h"
#include "kit/text.h"
#include "kit/theme.h"
#include "kit/view.h"
#include "kit/window.h"
#include "os/app.h"
#include "os/appearance.h"
#include "os/audio_input.h"
#include "os/desktop.h"
#include "os/folders.h"
#include "os/interface_font.h"
#include "os/keychain.h"
#include "os/linux/compositing.h"
#include "os/linux/control_channel.h"
#include "os/linux/dev_desktop.h"
#include "os/linux/display_loss.h"
#include "os/linux/fixture_microphone.h"
#include "os/linux/host.h"
#include "os/sim/browser.h"
#include "os/sim/desktop.h"
#include "os/sim/world.h"
#include "os/url_scheme.h"
#include "os/wayland/desktop.h"
#include "os/x11/desktop.h"
#include "os/x11/test_channel.h"
#include "panels/panel_surface.h"
#include "session/history.h"
#include "session/net.h"
#include "system/bound_trigger.h"
#include "system/clipboard.h"
#include "system/hotkey.h"
#include "system/key_tap.h"
#include "system/menu_bar.h"
#include "system/platform.h"

namespace tq::app {
namespace {

constexpr const char* kTarget = "talvo_quorl";

// What the launch callback hands on to the rest of the run.
struct Running {
  // On the real desktop the window in front is the one dictated into: no card comes forward.
  panels::CardFocus card_focus = panels::CardFocus::OnOpen;
  std::optional<base::Shared<config::Config>> config;
  std::optional<base::Shared<auth::AuthState>> auth;
  std::shared_ptr<updater::Updater> updater;
  login::DeepLinkTask deep_link_task;
  std::optional<base::Shared<history::HistoryStore>> history;
  std::optional<base::Shared<dictionary::DictionaryStore>> dictionary;
  std::optional<hotkey::Hotkeys> hotkeys;
  std::shared_ptr<platform::TapHandle> tap;
  std::shared_ptr<panels::PanelSurface> panels;
  std::shared_ptr<capsule_window::CapsuleSurface> capsule;
  // The controller goes before the capsule, the hot keys and the tap it borrows.
  std::shared_ptr<hud::HudView> controller;
  // Declared last: signals end the process at once again before the controller goes.
  std::optional<platform::SignalHandOff> signals;
};

// What the main loop may take after a signal to write the rows it holds: a history file another
// program holds makes a write wait up to 5 s before the take is kept beside it.
constexpr std::chrono::seconds kSignalBound{6};
// What the history's own connection may wait for a file another program holds, when the main
// thread does not answer a signal: the half of the bound left.
constexpr std::chrono::milliseconds kRescueBusyWait{1000};

// With the main thread stuck, the history is opened again on the signal's side, as the next
// start would open it: what the take in flight left in its journal becomes its row, with its
// recording. A history in memory has no journal to give.
std::function<void()> signal_rescue(const history::HistoryStore& history) {
  if (history.in_memory()) return {};
  return [] { (void)history::HistoryStore::open({}, kRescueBusyWait); };
}

void apply_configured_theme(const base::Shared<config::Config>& config) {
  std::string id;
  config::AppearanceMode mode;
  {
    auto c = config.borrow();
    id = c->theme;
    mode = c->appearance_mode;
  }
  theme::apply_theme(id, mode, kit::theme());
}

std::optional<hotkey::Hotkeys> hotkeys_step(const CommandSender& commands) {
  auto hotkeys = hotkey::start(commands);
  if (!hotkeys) {
    TQ_ERROR(kTarget, "global hotkey registration failed: " + hotkeys.error());
    return std::nullopt;
  }
  return std::move(hotkeys.value());
}

void menu_bar_step(const CommandSender& commands, const config::Config& c) {
  platform::install_menu_bar(commands, c.trigger.label(), c.correction_trigger.label(),
                             c.translation_trigger.label(), c.account_email);
  // From now on the account and the updater report to the installed menu.
  platform::connect_status_menu();
}

std::shared_ptr<platform::TapHandle> trigger_tap_step(const CommandSender& commands,
                                                      const config::Config& c) {
  return platform::start_trigger_tap(
      commands, {c.trigger, c.correction_trigger, c.translation_trigger, c.hold_to_talk});
}

void quit_observer_step(const std::shared_ptr<platform::TapHandle>& tap) {
  // quit_tap_shutdown: the quit is not delayed beyond the tap's own one-second bound.
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [tap] {
    os::desktop().url_scheme.set_bound_trigger_handler(nullptr);
    os::desktop().url_scheme.set_reopen_handler(nullptr);
    tap->shutdown();
    // What the program holds on the clipboard for the person outlives it.
    clipboard::keep_after_quit();
  });
}

bool any_trigger_uses_fn(const config::Config& c) {
  return c.trigger.contains_fn() || c.correction_trigger.contains_fn() ||
         c.translation_trigger.contains_fn();
}

// The capsule window with the controller as its root view, the panels beside it, and the four
// windows the controller opens.
std::shared_ptr<hud::HudView> open_capsule_window(base::Executor& executor,
                                                  base::Background& background, Running& running,
                                                  const CommandSender& commands,
                                                  CommandReceiver receiver) {
  const auto& config = *running.config;
  const auto& auth = *running.auth;
  hud::HudServices services{
      executor,
      background,
      make_window_system({executor, background, config, *running.history, *running.dictionary, auth,
                          running.hotkeys ? &*running.hotkeys : nullptr, running.tap,
                          running.updater, commands}),
      std::make_shared<hud::PlatformServices>(),
      std::make_shared<hud::LiveInsertion>(executor, auth),
      std::make_shared<hud::LiveSessionService>(),
      std::make_shared<hud::LiveFocus>(),
      std::make_shared<hud::LiveContext>(),
      std::make_shared<hud::KeychainAccount>(auth, config, [] { kit::redraw_all_windows(); })};
  running.panels = std::make_shared<panels::PanelSurface>(executor, running.card_focus);
  auto opened = capsule_window::CapsuleSurface::open(executor, config);
  if (!opened.ok()) base::fatal("open Talvo Quorl HUD window", opened.error());
  running.capsule = opened.value();
  // Toasts and cards stand against the capsule wherever it is.
  running.panels->set_capsule_frame([capsule = std::weak_ptr<capsule_window::CapsuleSurface>(
                                         running.capsule)]() -> std::optional<os::ScreenRect> {
    if (auto c = capsule.lock()) return c->panel().frame();
    return std::nullopt;
  });
  auto controller = hud::HudView::create(
      config, *running.history, std::make_shared<hud::LiveDictionary>(*running.dictionary), auth,
      running.hotkeys ? &*running.hotkeys : nullptr,
      std::make_shared<hud::TapHandlePort>(running.tap),
      std::make_shared<hud::UpdaterHandle>(running.updater), commands, std::move(receiver),
      running.capsule, running.panels, services);
  running.capsule->attach(controller);
  return controller;
}

// A run killed in its first seconds leaves the segmenter's unpacked dictionaries (some 12 MB),
// and one with its history in memory its recordings.
void remove_left_temp_folders() {
  const std::vector<std::filesystem::path> removed = base::remove_left_temp_folders();
  if (removed.empty()) return;
  std::string names;
  for (const auto& path : removed) {
    if (!names.empty()) names += ", ";
    names += path.filename().string();
  }
  TQ_INFO(kTarget, "removed folders an earlier run left in the temporary folder",
          {{"folders", names}});
}

// Builds the word segmenter off the main thread; nothing in start-up waits for it.
void screen_terms_warmup_thread() {
  const auto started = std::chrono::steady_clock::now();
  auto warmed = screen_terms::warm_up();
  if (!warmed.ok()) {
    TQ_ERROR(kTarget, "screen term dictionaries failed to load; terms stay Latin-only");
    return;
  }
  auto elapsed = std::chrono::steady_clock::now() - started;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
  TQ_INFO(kTarget, "screen term dictionaries ready",
          {{"elapsed_ms", static_cast<std::uint64_t>(secs.count()) * 1000 +
                              static_cast<std::uint64_t>(nanos.count()) / 1'000'000}});
}

void start_screen_terms_warmup() {
  try {
    std::thread(screen_terms_warmup_thread).detach();
  } catch (const std::system_error& e) {
    base::fatal("failed to spawn thread", e.what());
  }
}

FirstRunPlan first_run_step(base::Executor& executor, const base::Shared<config::Config>& config,
                            const base::Shared<auth::AuthState>& auth) {
  FirstRunRecord record;
  {
    auto c = config.borrow();
    record = {c->onboarded, c->onboarding_reminder_dismissed, auth.borrow()->email().has_value()};
  }
  FirstRunPlan plan = decide_first_run(read_first_run_inputs(record));
  if (plan.clear_reminder) {
    auto c = config.borrow_mut();
    c->onboarding_reminder_dismissed = false;
    c->save();
  }
  if (plan.start_accessibility_prompt) start_accessibility_prompt_task(executor);
  return plan;
}

void on_finish_launching(base::Executor& executor, base::Background& background, Running& running,
                         base::Receiver<std::string> deep_links) {
  // In this order: each step uses what the ones before it set up.
  init_widget_kit();
  theme::load_all_themes(kit::theme());
  running.config = base::Shared<config::Config>::make(config::Config::load());
  const auto& config = *running.config;
  apply_configured_theme(config);
  i18n::init(normalize_interface_language(config));
  // The system's interface font, with the CJK face of the language's script.
  kit::set_interface_font(os::desktop().interface_font.families(i18n::current_locale()));

  running.auth =
      base::Shared<auth::AuthState>::make(auth::AuthState::from_config(*config.borrow()));
  const auto& auth = *running.auth;
  running.updater = updater::Updater::create(executor);
  updater::register_updater_menu_observer(*running.updater).detach();
  running.deep_link_task =
      login::deep_link_task(std::move(deep_links), auth, config, executor, background);

  running.history = base::Shared<history::HistoryStore>::make(history::HistoryStore::open());
  running.history->borrow_mut()->prune(config.borrow()->history_retention_days);
  history::retry_kept_takes(executor, running.history->weak());
  (void)capture_blacklist::apply_cached_remote();
  running.dictionary =
      base::Shared<dictionary::DictionaryStore>::make(dictionary::DictionaryStore::load());

  auto [commands, receiver] = make_command_channel();

  running.hotkeys = hotkeys_step(commands);
  menu_bar_step(commands, *config.borrow());
  running.tap = trigger_tap_step(commands, *config.borrow());
  // Where the desktop's own key bindings fire the triggers, they come as the tap's keys would.
  platform::receive_bound_triggers(running.tap, commands);
  // A later start shows the main window, as the tray's entry does.
  os::desktop().url_scheme.set_reopen_handler(
      [commands] { return commands.send(AppCommand::OpenMain); });
  platform::install_tap_signal_teardown();
  quit_observer_step(running.tap);
  platform::ensure_fn_emoji_suppressed(any_trigger_uses_fn(*config.borrow()));
  platform::set_dock_visible(false);
  platform::set_launch_at_login(config.borrow()->launch_at_login);

  FirstRunPlan plan = first_run_step(executor, config, auth);

  running.controller =
      open_capsule_window(executor, background, running, commands, std::move(receiver));
  running.signals.emplace(
      executor,
      [controller = std::weak_ptr<hud::HudView>(running.controller)] {
        if (auto c = controller.lock()) c->write_held_rows();
        clipboard::keep_after_quit();
      },
      kSignalBound, signal_rescue(*running.history->borrow()));
  menu::install_app_menu(*qApp, commands, menu::WindowHandle::of(&running.capsule->view()));

  send_first_commands(commands, plan.commands);
  start_screen_terms_warmup();
}

}  // namespace

// The kit's theme registry comes into being with its own colour sets; the kit cannot ask the
// system, so it is told.
void init_widget_kit() {
  kit::theme().set_system_appearance(os::desktop().appearance.system_appearance() ==
                                             os::Appearance::Dark
                                         ? kit::Appearance::Dark
                                         : kit::Appearance::Light);
  kit::set_composition_check(os::linux_desktop::display_composes_windows);
  // A Wayland compositor's window manager for XWayland (sway's) gives the focus to every window
  // it manages, the capsule and the cards too.
  kit::set_unfocused_windows_unmanaged(os::under_wayland(os::desktop().kind));
}

std::string normalize_interface_language(const base::Shared<config::Config>& config) {
  auto c = config.borrow_mut();
  std::string normalized(i18n::normalize_code(c->ui_language));
  if (normalized != c->ui_language) {
    c->ui_language = normalized;
    c->save();
  }
  return normalized;
}

void forward_open_urls(const base::Sender<std::string>& deep_links,
                       const std::vector<std::string>& urls) {
  for (const auto& url : urls) (void)deep_links.send(url);
}

// The arguments that are links of the program's scheme (or the older one).
std::vector<std::string> links_among(int argc, char** argv) {
  std::vector<std::string> links;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with(std::string(login::kUrlScheme) + ":") ||
        argument.starts_with("talvo:")) {
      links.emplace_back(argument);
    }
  }
  return links;
}

void send_first_commands(const CommandSender& sender, const std::vector<AppCommand>& commands) {
  for (const auto& c : commands) (void)sender.send(c);
}

bool wayland_session() {
  const auto display = base::env_raw("WAYLAND_DISPLAY");
  return (display && !display->empty()) || base::env_raw("XDG_SESSION_TYPE") == "wayland";
}

// The Wayland desktop's protocols, as its connection found them, for the log once it is open.
struct WaylandProtocols {
  bool chosen = false;
  std::vector<std::string> found;
  std::vector<std::string> missing;
  std::string roads;
};
WaylandProtocols& wayland_protocols() {
  static WaylandProtocols protocols;
  return protocols;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out.empty() ? "none" : out;
}

// Chooses the desktop of this run and installs it, before any call into the system interfaces
// and before the log, whose folder is the desktop's; the reason when the choice cannot be made.
base::Result<DesktopKind, std::string> install_chosen_desktop(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  const auto variable = base::env_raw(kDevelopmentDesktopVariable);
  const bool display =
      runs_on_display(arguments, base::env_raw("QT_QPA_PLATFORM"), base::env_raw("DISPLAY"));
  auto kind = choose_desktop(arguments, variable, display);
  if (!kind) return kind;
  const auto wayland = wayland_desktop_wanted(
      kind.value(), arguments, base::env_raw("QT_QPA_PLATFORM"), base::env_raw("DISPLAY"),
      wayland_session() && os::wayland::compositor_answers());
  if (!wayland) return base::err(wayland.error());
  if (wayland.value()) {
    auto& protocols = wayland_protocols();
    protocols.chosen = true;
    os::install_desktop(
        os::wayland::wayland_desktop(&protocols.found, &protocols.missing, &protocols.roads));
    return kind;
  }
  if (kind.value() != DesktopKind::Real) {
    os::install_desktop(os::sim::simulated_desktop());
    return kind;
  }
  os::install_desktop(os::x11::real_desktop());
  return kind;
}

int run_main(int argc, char** argv) {
  if (auto answer = command_line_answer({argv + std::min(argc, 1), argv + argc})) {
    std::fputs(answer->c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  base::map_large_blocks_apart();
  base::set_main_thread();
  const auto chosen = install_chosen_desktop(argc, argv);
  if (!chosen) {
    // Without a desktop there is no log folder: the reason goes to the standard error alone.
    logging::init_console_logging();
    TQ_ERROR(kTarget, "cannot choose the desktop: " + chosen.error() + "; not starting");
    return 2;
  }
  logging::init_logging();
  if (const auto read = os::desktop().accessibility.read_at_start) read();
  const DesktopKind desktop_kind = chosen.value();
  const auto& protocols = wayland_protocols();
  if (protocols.chosen) {
    TQ_INFO(kTarget, "desktop chosen",
            {{"desktop", desktop_kind_name(desktop_kind)},
             {"answered_by", os::desktop().name},
             {"protocols", joined(protocols.found)},
             {"roads", protocols.roads}});
  } else {
    TQ_INFO(kTarget, "desktop chosen",
            {{"desktop", desktop_kind_name(desktop_kind)}, {"answered_by", os::desktop().name}});
  }
  // Under a Wayland compositor the X11 desktop is XWayland's: the keys and the clipboard reach
  // only the applications that run there, so Qt is held to its xcb platform for this process.
  bool xcb_for_wayland = false;
  if (protocols.chosen && !protocols.missing.empty()) {
    TQ_WARN(kTarget, "the Wayland compositor does not offer " + joined(protocols.missing) +
                         ": what needs it reaches only X11 (XWayland) applications");
  }
  if (const std::string withheld = os::desktop().permissions.withheld_protocols();
      !withheld.empty()) {
    TQ_WARN(kTarget, "KWin offers " + withheld +
                         " only to a program whose installed desktop entry declares them "
                         "(X-KDE-Wayland-Interfaces, with the program's absolute path in Exec); "
                         "install the program with its desktop entry, which does, and start it "
                         "again");
  }
  if (desktop_kind == DesktopKind::Real && wayland_session() && !protocols.chosen) {
    TQ_WARN(kTarget,
            "a Wayland session: only X11 (XWayland) applications can be dictated into; the "
            "program runs on Qt's xcb platform");
  }
  if (desktop_kind == DesktopKind::Real && wayland_session()) {
    xcb_for_wayland = !qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    if (xcb_for_wayland) qputenv("QT_QPA_PLATFORM", "xcb");
  }
  // The simulated desktop the program runs in, on the Linux desktop, for the whole run; a run on
  // the real desktop answers from the display and builds none.
  std::optional<os::sim::FreshWorld> world;
  if (desktop_kind != DesktopKind::Real) {
    world.emplace();
    os::linux_desktop::install_host();
  }

  // The lock files go to a folder of this user's own in the temporary folder, also when that is
  // shared (TMPDIR=/tmp): another user could otherwise hold them and keep the program from
  // starting. When another user holds that folder's name, nothing starts.
  auto lock_dir = base::own_temp_dir();
  if (!lock_dir) {
    TQ_ERROR(kTarget, "no folder of this user's own for the lock files: " + lock_dir.error() +
                          "; not starting");
    return 1;
  }
  // A process started by the restart waits, a bounded time, for the old one to let go.
  // The desktop starts the program with the sign-in link when the browser opens one.
  const std::vector<std::string> links = links_among(argc, argv);
  auto locks = relaunch::acquire_instance_lock(lock_dir.value());
  if (!locks) {
    if (!links.empty() && !os::desktop().url_scheme.hand_to_running_instance(links)) {
      TQ_WARN(kTarget, "the link could not be handed to the running instance");
    }
    // Started again from the menu, as opening a running application activates it.
    if (links.empty() && !os::desktop().url_scheme.reopen_running_instance()) {
      TQ_INFO(kTarget, "the running instance did not show its window");
    }
    TQ_WARN(kTarget, "another Talvo Quorl instance is already running; exiting this one");
    return 0;
  }
  // The instance: only now its connection to the compositor, with the keyboard it types with.
  if (protocols.chosen) os::wayland::connect_for_the_run();
  remove_left_temp_folders();
  os::desktop().folders.adopt_older_data_dir();
  config::make_folders_private();
  // Found in the background: the first refresh or sign-in waits for it, a bounded time.
  os::desktop().keychain.open();

  int status = 0;
  {
    // Qt's own event loop, not GLib's: the GLib one wakes itself with a system call for every
    // event posted, and every widget a page makes posts two or three (its polish, its update):
    // some 1,100 system calls for one build of the Dictionary page. Nothing here runs on GLib's
    // main loop (the keychain's calls are synchronous). Only this process: its children get the
    // environment as it was.
    const bool glib_refused = qEnvironmentVariableIsSet("QT_NO_GLIB");
    if (!glib_refused) qputenv("QT_NO_GLIB", "1");
    QApplication app(argc, argv);
    if (!glib_refused) qunsetenv("QT_NO_GLIB");
    if (xcb_for_wayland) qunsetenv("QT_QPA_PLATFORM");
    // After Qt's display connection is made: a lost display is handled as a logout.
    os::linux_desktop::on_display_loss(platform::display_lost);
    // The windows carry the program's icon where the icon theme has it (an installed copy), and
    // name the desktop entry they belong to.
    QGuiApplication::setDesktopFileName(QStringLiteral(TQ_BUNDLE_IDENTIFIER));
    if (const QIcon icon = QIcon::fromTheme(QStringLiteral(TQ_BUNDLE_IDENTIFIER)); !icon.isNull())
      QApplication::setWindowIcon(icon);
    kit::set_asset_source(std::make_shared<const assets::Assets>());
    // A menu-bar program: closing its last window does not end it.
    app.setQuitOnLastWindowClosed(false);
    base::QtExecutor executor;
    base::ThreadPoolBackground background(2);
    net::build_async_runtime();
    std::unique_ptr<os::linux_desktop::DevDesktopRun> dev_desktop;
    std::unique_ptr<os::linux_desktop::ControlChannel> test_channel;
    if (desktop_kind != DesktopKind::Real) {
      // The simulated desktop's browser only records the pages (as in the tests); the running
      // program's also opens them in the user's browser.
      os::sim::browser().set_opens_system_browser(true);
      // The simulated desktop around the program: its editor, microphone and control channel,
      // and with a display the development window and the system-wide keys. Before the launch,
      // so the editor is in front and the microphone chosen when the controller starts.
      dev_desktop = os::linux_desktop::start_dev_desktop(executor);
    } else {
      // The real desktop's microphone is ALSA's; where the machine has no input device (the test
      // harness's display), the speech fixture plays instead, as on the development desktop.
      os::desktop().microphone.set_input(os::linux_desktop::dev_microphone(
          os::linux_desktop::default_fixture(), os::desktop().microphone.system_input()));
      // The display's own applications are the ones typed into, and nothing but the person
      // stands in for the system, unless the test harness asks for the control channel.
      if (base::env_raw(kTestChannelVariable) == "1") {
        test_channel = os::x11::start_test_channel(executor);
      } else {
        TQ_INFO(kTarget, "no control channel: the real desktop opens it only for the test harness");
      }
    }

    auto [deep_link_sender, deep_link_receiver] = base::make_channel<std::string>();
    login::install_deep_link_forwarder(deep_link_sender);
    os::desktop().application.set_open_urls_handler(
        [sender = deep_link_sender](std::vector<std::string> urls) {
          forward_open_urls(sender, urls);
        });
    os::desktop().url_scheme.register_scheme(login::kUrlScheme);
    forward_open_urls(deep_link_sender, links);

    Running running;
    if (desktop_kind == DesktopKind::Real) running.card_focus = panels::CardFocus::OnClick;
    QTimer::singleShot(0, &app,
                       [&, rx = std::make_shared<base::Receiver<std::string>>(
                               std::move(deep_link_receiver))]() mutable {
                         on_finish_launching(executor, background, running, std::move(*rx));
                       });
    status = app.exec();
    os::desktop().application.set_open_urls_handler(nullptr);
  }
  locks->clear();
  return status;
}

}  // namespace tq::app
