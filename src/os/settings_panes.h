#pragma once
// The system's settings pane for each permission the program needs, as the permission cards
// and the onboarding open it: on a Mac a pane of System Settings' privacy section; another
// desktop opens its nearest pane, or nothing where it has none.

namespace tq::os {

enum class SettingsPane { Microphone, Accessibility, InputMonitoring };

// The permissions' panes of the system's settings.
struct SettingsPanesPart {
  // Opens the pane without waiting for it; a failure to start it is ignored.
  void (*open)(SettingsPane pane);
};

}  // namespace tq::os
