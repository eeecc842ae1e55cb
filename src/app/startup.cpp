#include "app/startup.h"

#include <QApplication>
#include <QTimer>
#include <memory>
#include <optional>

#include "app/first_run.h"
#include "base/log.h"
#include "base/qt_executor.h"
#include "base/shared.h"
#include "core/config.h"
#include "core/logging.h"
#include "account/updater.h"
#include "i18n/i18n.h"
#include "os/app.h"
#include "system/platform.h"

namespace tq::app {
namespace {

constexpr const char* kTarget = "talvo_quorl";

// Receives the application commands until the dictation controller takes over the receiver: it
// logs each one, on the main thread, one per turn. It keeps a sender so the stream stays open.
class CommandLogPump {
 public:
  CommandLogPump(base::Executor& executor, CommandReceiver receiver, CommandSender own)
      : receiver_(std::move(receiver)), own_(std::move(own)) {
    receiver_.subscribe(executor, [](AppCommand c) {
      if (c.tag == AppCommand::RetryHistory) {
        TQ_INFO(kTarget, "command", {{"command", command_name(c.tag)}, {"history_id", c.history_id}});
      } else if (c.tag == AppCommand::KeyTyped) {
        TQ_INFO(kTarget, "command", {{"command", command_name(c.tag)}, {"ordinary", c.ordinary_key}});
      } else {
        TQ_INFO(kTarget, "command", {{"command", command_name(c.tag)}});
      }
    });
  }

 private:
  CommandReceiver receiver_;
  CommandSender own_;
};

// What the launch callback hands on to the rest of the run.
struct Running {
  std::optional<base::Shared<config::Config>> config;
  std::shared_ptr<updater::Updater> updater;
  // Sign-in callbacks wait here, in order, for the deep-link task.
  base::Receiver<std::string> deep_links;
  std::optional<CommandLogPump> controller;
};

FirstRunPlan first_run_step(base::Executor& executor, const base::Shared<config::Config>& config) {
  FirstRunRecord record;
  {
    auto c = config.borrow();
    record = {c->onboarded, c->onboarding_reminder_dismissed, c->account_email.has_value()};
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

void on_finish_launching(base::Executor& executor, Running& running,
                         base::Receiver<std::string> deep_links) {
  // Steps 1-2 (widget kit, themes) join here.
  running.config = base::Shared<config::Config>::make(config::Config::load());  // 3
  const auto& config = *running.config;
  // Step 4 (apply the theme) joins here.
  i18n::init(normalize_interface_language(config));  // 5, 6

  // Step 7 (account) joins here.
  running.updater = updater::Updater::create(executor);  // 8
  updater::register_updater_menu_observer(*running.updater).detach();
  // Step 9 (deep-link task) joins here; until then sign-in callbacks wait in the channel.
  running.deep_links = std::move(deep_links);

  // Steps 10-12: history, capture blacklist and dictionary join here.

  auto [commands, receiver] = make_command_channel();  // 13

  // Steps 14-16: hot keys, status-bar menu and trigger tap join here.
  platform::install_tap_signal_teardown();  // 17
  // Steps 18-21: quit observer, Fn key, Dock and launch at login join here.

  FirstRunPlan plan = first_run_step(executor, config);  // 22

  running.controller.emplace(executor, std::move(receiver), commands);  // 23

  send_first_commands(commands, plan.commands);  // 25
}

}  // namespace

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

void send_first_commands(const CommandSender& sender, const std::vector<AppCommand>& commands) {
  for (const auto& c : commands) (void)sender.send(c);
}

int run_main(int argc, char** argv) {
  logging::init_logging();  // 1

  auto locks = platform::acquire_single_instance_lock();  // 2
  if (!locks) {
    TQ_WARN(kTarget, "another Talvo Quorl instance is already running; exiting this one");
    return 0;
  }

  int status = 0;
  {
    QApplication app(argc, argv);  // 3
    // A menu-bar program: closing its last window does not end it.
    app.setQuitOnLastWindowClosed(false);
    base::QtExecutor executor;

    auto [deep_link_sender, deep_link_receiver] = base::make_channel<std::string>();  // 4
    os::set_open_urls_handler(
        [sender = deep_link_sender](std::vector<std::string> urls) { forward_open_urls(sender, urls); });

    Running running;
    QTimer::singleShot(0, &app, [&, rx = std::make_shared<base::Receiver<std::string>>(
                                        std::move(deep_link_receiver))]() mutable {
      on_finish_launching(executor, running, std::move(*rx));
    });
    status = app.exec();  // 5
    os::set_open_urls_handler(nullptr);
  }
  locks->clear();  // 6
  return status;
}

}  // namespace tq::app
