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
// left out; the program runs on without it.
std::unique_ptr<DevDesktopRun> start_dev_desktop(base::Executor& main);

}  // namespace tq::os::linux_desktop
