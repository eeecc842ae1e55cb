#include "panels_app.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <cstdlib>

#include "kit/paint_tree.h"
#include "kit/text.h"
#include "kit/view.h"
#include "os/interface_font.h"
#include "os/linux/host.h"

namespace tq::test {

QApplication& panels_app() {
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "tests_panels";
    static char* argv[] = {name, nullptr};
    auto* created = new QApplication(argc, argv);
    // The program's interface font, so what a test measures is what a person sees.
    kit::set_interface_font(os::interface_font_families("en"));
    // The suite's windows sit on the Linux desktop, as the program's do.
    os::linux_desktop::install_host();
    return created;
  }();
  return *app;
}

std::vector<AppCommand> drain(CommandReceiver& commands) {
  std::vector<AppCommand> out;
  while (auto c = commands.try_recv()) out.push_back(*c);
  return out;
}

void show_laid_out(QWidget* window) {
  if (auto* view = dynamic_cast<kit::View*>(window)) view->flush_rebuild();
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
