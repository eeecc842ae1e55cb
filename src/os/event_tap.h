#pragma once
// The port of a system-wide keyboard event tap. Disabling and invalidating must be possible from
// a signal handler, so a killed process never leaves a tap that swallows keys behind.

namespace tq::os {

class EventTapPort;

// Both are async-signal-safe.
void event_tap_disable(EventTapPort* port) noexcept;
void event_tap_invalidate(EventTapPort* port) noexcept;

}  // namespace tq::os
