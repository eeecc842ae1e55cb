#include "hud/null_surface.h"

#include "base/log.h"

namespace tq::hud {
namespace {

constexpr const char* kWindowsTarget = "talvo_quorl_client::hud";
constexpr const char* kNotAvailable = "window not available in this build";

const char* name_of(WindowKind kind) {
  switch (kind) {
    case WindowKind::Main:
      return "main";
    case WindowKind::Settings:
      return "settings";
    case WindowKind::Onboarding:
      return "onboarding";
    case WindowKind::Login:
      return "login";
  }
  return "main";
}

}  // namespace

base::Result<OpenedWindow, std::string> LoggingWindowSystem::open(const WindowOptions& options) {
  TQ_INFO(kWindowsTarget, kNotAvailable, {{"window", name_of(options.kind)}});
  return base::err(std::string(kNotAvailable));
}

}  // namespace tq::hud
