// The os suite's one application on the offscreen platform, for the tests that show the
// development desktop's windows or click kit buttons through the control channel.
#pragma once

#include "support/offscreen_app.h"

namespace tq::os::test_support {

// Made by whichever test asks first; the same instance for every later one.
inline QApplication& os_app() { return test::offscreen_app<test::kLinuxHost>("tests_os"); }

}  // namespace tq::os::test_support
