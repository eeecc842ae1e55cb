/*
 * Binds the shared offscreen helper to kLinuxHost and the name tests_app.
 */
#include "app_suite.h"

#include "support/offscreen_app.h"

namespace tq::test {

QApplication& qt_app() { return offscreen_app<kLinuxHost>("tests_app"); }

}  // namespace tq::test
