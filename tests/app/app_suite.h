#pragma once
// What the app suite's tests share: the one widget application of the test process, on the
// offscreen platform unless the environment names another.

class QApplication;

namespace tq::test {

QApplication& qt_app();

}  // namespace tq::test
