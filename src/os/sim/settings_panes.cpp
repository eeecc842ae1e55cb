// System Settings' privacy panes, opened with "open" and the pane's URL as on a Mac.

#include "os/sim/desktop.h"

namespace tq::os {

void sim::open_settings_pane(SettingsPane pane) {
  const char* url = "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
  if (pane == SettingsPane::Accessibility) {
    url = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
  } else if (pane == SettingsPane::InputMonitoring) {
    url = "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";
  }
  (void)sim::spawn_process({"open", url});
}

}  // namespace tq::os
