#pragma once
// The two permissions the trigger keys and the insertion need: Accessibility trust and Input
// Monitoring (listen-event access). The tests never prompt; the prompt variant may.

#include <string>

namespace tq::os {

inline std::string nothing_withheld() { return {}; }

// The permissions the trigger keys and the insertion need (trust: synthetic keys can be posted;
// Input Monitoring: the keyboard can be observed), their prompts, and whether other
// applications can be read besides.
struct PermissionsPart {
  bool (*accessibility_trusted)();
  // Asks with the prompt option: the system shows its trust prompt when trust is missing.
  bool (*accessibility_trusted_with_prompt)();
  bool (*input_monitoring_granted)();
  // Asks for listen-event access: the system shows its prompt when it was never answered.
  void (*request_input_monitoring)();
  // Whether a trusted process can also read other applications' fields and windows. Trust alone
  // opens them on a Mac; where applications speak to an accessibility bus only once the desktop's
  // toolkit accessibility is switched on, that switch too.
  bool (*applications_readable)();
  // Switches the reading of other applications on, for this session and in the desktop's own
  // settings for the later ones: only on the person's own request. Whether reading is on after;
  // applications already running may read the switch only at their next start.
  bool (*make_applications_readable)();
  // The protocols a compositor keeps from this program until its installed desktop entry asks
  // for them (KWin), by name, comma-separated; empty where nothing is kept back.
  std::string (*withheld_protocols)() = &nothing_withheld;
};

}  // namespace tq::os
