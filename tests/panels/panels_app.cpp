/*
 * Starts the shared application and carries the steps of a view test: lay a window out, click an
 * element by its object name, read the commands it sent.
 */
#include "panels_app.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include "kit/paint_tree.h"
#include "kit/view.h"
#include "support/offscreen_app.h"

namespace tq::test {

QApplication& panels_app() { return offscreen_app("tests_panels"); }

std::vector<AppCommand> drain(CommandReceiver& commands) {
  std::vector<AppCommand> out;
  while (auto c = commands.try_recv()) out.push_back(*c);
  return out;
}

void show_laid_out(QWidget* window) {
  if (auto* view = dynamic_cast<kit::View*>(window)) view->flush_rebuild();
  // Has to be set before show, which would otherwise put the window on the screen.
  window->setAttribute(Qt::WA_DontShowOnScreen);
  window->show();
  kit::layout_tree(window);
  QCoreApplication::processEvents();
  kit::layout_tree(window);
}

bool click(QWidget* root, const char* id) {
  auto* target = root->findChild<QWidget*>(id);
  if (!target) return false;
  QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(target->width() / 2, target->height() / 2));
  return true;
}

}  // namespace tq::test
