#pragma once
// Text insertion into other applications. Start-up reads the Accessibility trust it needs; the
// settings window, the onboarding and the error cards open the privacy panes of System
// Settings.

namespace tq::insertion {

bool accessibility_trusted();
// Shows the system's trust prompt when trust is missing; returns the trust state.
bool prompt_accessibility_trust();

// Open the Microphone, Accessibility and Input Monitoring panes of System Settings. When the
// "open" tool cannot be started nothing happens and nothing is reported.
void open_microphone_settings();
void open_accessibility_settings();
void open_input_monitoring_settings();

}  // namespace tq::insertion
