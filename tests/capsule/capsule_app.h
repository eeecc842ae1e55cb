#pragma once
// The one QApplication of the capsule tests, on the offscreen platform.

class QApplication;

namespace tq::test {
QApplication& capsule_app();
}  // namespace tq::test
