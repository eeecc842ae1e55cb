#pragma once
// Text insertion into other applications. Start-up reads the Accessibility trust it needs.

namespace tq::insertion {

bool accessibility_trusted();
// Shows the system's trust prompt when trust is missing; returns the trust state.
bool prompt_accessibility_trust();

}  // namespace tq::insertion
