/*
 * Hides a Qt application's visible ordinary windows and later shows those same ones. Hiding
 * collects them, with the active window, in one process-wide record, which hidden_with_program
 * searches. Showing empties the record first, then works from its own copy. The guarded pointers
 * turn null if a window is deleted meanwhile.
 */
#include "os/linux/program_windows.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <vector>

#include "os/linux/dev_window.h"

namespace tq::os::linux_desktop {
namespace {

struct Hidden {
  std::vector<QPointer<QWidget>> windows;
  QPointer<QWidget> active;
};

Hidden& hidden() {
  static auto* h = new Hidden();
  return *h;
}

bool ordinary_window(const QWidget* w) {
  const Qt::WindowType type = w->windowType();
  return (type == Qt::Window || type == Qt::Dialog) && w->objectName() != kDevWindowId;
}

}  // namespace

void hide_program_windows() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  Hidden& h = hidden();
  // Read before the loop, since hiding windows changes which is active. A second hide without a
  // show between keeps the first answer and adds only windows that have become visible since.
  if (!h.active) h.active = QApplication::activeWindow();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || !ordinary_window(w)) continue;
    h.windows.emplace_back(w);
    w->hide();
  }
}

void show_program_windows() {
  Hidden& h = hidden();
  std::vector<QPointer<QWidget>> windows = std::move(h.windows);
  h.windows.clear();
  QPointer<QWidget> active = h.active;
  h.active = nullptr;
  for (const QPointer<QWidget>& w : windows) {
    // Keeps a minimised window minimised.
    if (w && w->isHidden()) w->show();
  }
  if (active && active->isVisible() &&
      std::find(windows.begin(), windows.end(), active) != windows.end()) {
    active->raise();
    active->activateWindow();
  }
}

bool hidden_with_program(const QWidget* window) {
  if (!window || !window->isHidden()) return false;
  const auto& windows = hidden().windows;
  return std::any_of(windows.begin(), windows.end(),
                     [window](const QPointer<QWidget>& w) { return w == window; });
}

}  // namespace tq::os::linux_desktop
