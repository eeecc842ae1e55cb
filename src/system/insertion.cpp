#include "system/insertion.h"

#include "os/child_process.h"
#include "os/permissions.h"

namespace tq::insertion {
namespace {

void open_pane(const char* url) { (void)os::spawn_process({"open", url}); }

}  // namespace

bool accessibility_trusted() { return os::ax_is_process_trusted(); }

bool prompt_accessibility_trust() { return os::ax_is_process_trusted_with_prompt(); }

void open_microphone_settings() {
  open_pane("x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone");
}

void open_accessibility_settings() {
  open_pane("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
}

void open_input_monitoring_settings() {
  open_pane("x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent");
}

}  // namespace tq::insertion
