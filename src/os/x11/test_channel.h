#pragma once
// The control channel of a run on the real desktop, which only the test harness switches on: the
// program's windows are clicked and read as on the development desktop, the front application is
// the display's, and the permissions are what the display grants, which the channel does not
// change. What only the simulated world has (its editor, its pasteboard, its keyboard) is an error
// that says so: on the display a test types through XTest and reads its own applications.

#include <memory>

#include "base/executor.h"
#include "os/linux/control_channel.h"

namespace tq::os::x11 {

// Main thread, once the Qt widget application exists; none, logged, when it cannot start.
std::unique_ptr<linux_desktop::ControlChannel> start_test_channel(base::Executor& main);

}  // namespace tq::os::x11
