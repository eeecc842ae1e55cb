#include "hud/null_surface.h"

#include "base/log.h"

namespace tq::hud {
namespace {

constexpr const char* kWindowsTarget = "talvo_quorl_client::hud";

void would_open(const char* what) {
  TQ_INFO(kWindowsTarget, "window not available in this build", {{"window", what}});
}

}  // namespace

void LoggingWindows::open_main() { would_open("main"); }
void LoggingWindows::open_settings() { would_open("settings"); }
void LoggingWindows::open_onboarding() { would_open("onboarding"); }
void LoggingWindows::open_login() { would_open("login"); }
void LoggingWindows::show_history() { would_open("main: history page"); }
void LoggingWindows::show_about_tab() { would_open("settings: about tab"); }

}  // namespace tq::hud
