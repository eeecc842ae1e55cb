#pragma once
// The one thread that owns the AT-SPI library. libatspi is not thread-safe and its calls block
// on the applications they ask, so every call runs here, on a GLib main context of this
// thread's own, and the caller waits for it only up to a limit: an application that hangs or is
// stopped costs its caller at most that limit, never the library's own time-outs on top.

#include <chrono>
#include <functional>

namespace tq::os::x11::atspi {

// Runs `job` on the AT-SPI thread (started on first use) and waits for it at most `limit`.
// False when it did not finish in time: the job still runs to its end there, and its results
// must live in what it shares with the caller. While such an abandoned job still holds the
// thread, further calls give false at once instead of queueing behind it.
bool run(std::function<void()> job, std::chrono::milliseconds limit);

// Hands `job` to the AT-SPI thread without waiting (releasing the library's objects).
void post(std::function<void()> job);

// On the AT-SPI thread: whether the accessibility bus answered when the library started. Without
// it nothing of the library may be called (it stops the process on a missing bus).
bool bus_connected();

}  // namespace tq::os::x11::atspi
