#pragma once
// The program's spine: the process start (logging, the single-instance lock, the UI application,
// the deep-link channel), the launch callback that creates every long-lived record and service in
// a fixed order, and the way out (quit, or a signal).

#include <string>
#include <vector>

#include "base/channel.h"
#include "base/shared.h"
#include "core/app_command.h"
#include "core/config.h"

namespace tq::app {

// The process entry's body; the exit status of every orderly end is 0.
int run_main(int argc, char** argv);

// The widget kit told what it cannot ask the system: the system's appearance, and whether the
// display composes translucent windows. Start-up's first step of the launch, after the UI
// application exists.
void init_widget_kit();

// Replaces a stored interface language by its normal form and saves the settings file only
// when that changed it; gives the code the lookup starts in.
std::string normalize_interface_language(const base::Shared<config::Config>& config);

// Enqueues each URL of a batch, in order, on the deep-link channel; a URL that finds the
// receiver gone is dropped and the next one still tried.
void forward_open_urls(const base::Sender<std::string>& deep_links,
                       const std::vector<std::string>& urls);

// Sends the first-run commands; a command that finds the channel closed is skipped.
void send_first_commands(const CommandSender& sender, const std::vector<AppCommand>& commands);

}  // namespace tq::app
