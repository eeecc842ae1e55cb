#pragma once
// The program's entries in the taskbar of an X11 desktop, as a Mac's activation policy has its
// Dock icon: an accessory program's windows carry _NET_WM_STATE_SKIP_TASKBAR (and SKIP_PAGER),
// a regular one's do not. Windows shown later take the current state. Main thread.

#include "os/app.h"

namespace tq::os::x11 {

// Windows of ours (not the development desktop's) get or lose their taskbar entry.
void show_windows_in_taskbar(bool shown);

// The real desktop's activation part: the simulation keeps the policy, the taskbar shows it.
void set_activation_policy_with_taskbar(ActivationPolicy policy);

}  // namespace tq::os::x11
