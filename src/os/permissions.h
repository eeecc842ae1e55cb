#pragma once
// The two permissions the trigger keys and the insertion need: Accessibility trust and Input
// Monitoring (listen-event access). The tests never prompt; the prompt variant may.

namespace tq::os {

bool ax_is_process_trusted();
// Asks with the prompt option: the system shows its trust prompt when trust is missing.
bool ax_is_process_trusted_with_prompt();
bool preflight_listen_event_access();

}  // namespace tq::os
