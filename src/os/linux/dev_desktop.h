#pragma once
// The simulated desktop of a development run on Linux: the simulated editor that a person or a
// script types into (one text field, launched on first use and brought to the front), and the
// one call that start-up makes to add the rest by what the machine has: the control channel,
// the microphone, and with a display the development window and the system-wide keys.

#include <memory>

#include "base/executor.h"
#include "os/sim/text_field.h"

namespace tq::os::linux_desktop {

inline constexpr const char* kDevEditorBundleId = "org.talvoquorl.simulated-editor";
inline constexpr const char* kDevEditorName = "Simulated Editor";

// Main thread only.
const sim::TextApp& dev_text_app();

// What start_dev_desktop started; dropping it stops the keys, closes the window and removes the
// control socket.
class DevDesktopRun {
 public:
  virtual ~DevDesktopRun() = default;
};

// Main thread, once the Qt widget application exists. Each part that cannot start is logged and
// left out; the program runs on without it. Without `window` no development window opens: on
// the real desktop the person types into the display's own applications. Without `channel` no
// control socket is made: on the real desktop nothing but the person stands in for the system,
// unless the test harness asked for the channel. Without `keys` the display's keys are not read:
// on a Wayland desktop XWayland would hand the listener the program's own virtual keys as the
// person's.
std::unique_ptr<DevDesktopRun> start_dev_desktop(base::Executor& main, bool window = true,
                                                 bool channel = true, bool keys = true);

}  // namespace tq::os::linux_desktop
