#pragma once
// The port of a system-wide keyboard event tap, as a signal handler names it (the key stream's
// part, os/keyboard_events.h, disables and invalidates it).

namespace tq::os {

class EventTapPort;

}  // namespace tq::os
