/*
 * Gives the capsule tests their QApplication by forwarding to the shared offscreen helper.
 */
#include "capsule_app.h"

#include "support/offscreen_app.h"

namespace tq::test {

QApplication& capsule_app() { return offscreen_app("tests_capsule"); }

}  // namespace tq::test
