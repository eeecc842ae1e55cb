// The status item in the system tray of a Linux desktop, through Qt's tray icon. The menu is
// rebuilt from the model at every change; choosing an entry calls the item's target, as the
// status-bar menu on a Mac does.

#include "os/linux/tray_icon.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QSystemTrayIcon>
#include <map>
#include <memory>
#include <string>

namespace tq::os::linux_desktop {
namespace {

struct Tray {
  std::unique_ptr<QMenu> menu;
  std::unique_ptr<QSystemTrayIcon> icon;
};

// Never destroyed with the other statics: the tray's widgets must go while the application
// object still exists, so they go when it is about to quit.
std::map<std::uint64_t, Tray>& trays() {
  static auto* t = new std::map<std::uint64_t, Tray>();
  return *t;
}

std::string& menu_style() {
  static auto* style = new std::string();
  return *style;
}

bool tray_usable() {
  return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr &&
         QSystemTrayIcon::isSystemTrayAvailable();
}

// The stand-in for the "waveform" symbol: the program's symbolic icon where the icon theme has
// it (an installed copy), else five rounded bars drawn here.
QIcon drawn_waveform_icon() {
  QPixmap pixmap(36, 36);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(60, 60, 60));
  const int heights[] = {10, 22, 30, 18, 12};
  for (int i = 0; i < 5; ++i) {
    const int h = heights[i];
    p.drawRoundedRect(QRectF(3 + i * 6.5, (36 - h) / 2.0, 4, h), 2, 2);
  }
  return QIcon(pixmap);
}

QIcon waveform_icon() {
  static const QIcon icon =
      QIcon::fromTheme(QStringLiteral(TQ_BUNDLE_IDENTIFIER "-symbolic"), drawn_waveform_icon());
  return icon;
}

QIcon icon_for(const TrayView& view) {
  if (view.image && !view.image->symbol) {
    QIcon icon(QString::fromStdString(view.image->source));
    if (!icon.isNull()) return icon;
  }
  return waveform_icon();
}

void fill_menu(QMenu& menu, const Menu& items) {
  menu.clear();
  for (const MenuItem& item : items) {
    if (item.separator) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(QString::fromStdString(item.title));
    action->setEnabled(item.enabled());
    if (!item.key_equivalent.empty()) {
      action->setShortcut(QKeySequence(QString::fromStdString("Ctrl+" + item.key_equivalent)));
    }
    QObject::connect(action, &QAction::triggered, [target = item.target, selector = item.action] {
      if (auto t = target.lock()) t->perform(selector);
    });
  }
}

}  // namespace

void show_in_tray(std::uint64_t id, const TrayView& view) {
  if (!tray_usable()) return;
  static QCoreApplication* cleanup_connected_to = nullptr;
  if (cleanup_connected_to != QCoreApplication::instance()) {
    cleanup_connected_to = QCoreApplication::instance();
    QObject::connect(cleanup_connected_to, &QCoreApplication::aboutToQuit, [] { trays().clear(); });
  }
  Tray& tray = trays()[id];
  if (!tray.icon) {
    tray.menu = std::make_unique<QMenu>();
    tray.menu->setStyleSheet(QString::fromStdString(menu_style()));
    tray.icon = std::make_unique<QSystemTrayIcon>();
    tray.icon->setContextMenu(tray.menu.get());
    // A click on a Mac's status item opens its menu; the tray shows it on the other button only.
    QObject::connect(tray.icon.get(), &QSystemTrayIcon::activated,
                     [menu = tray.menu.get()](QSystemTrayIcon::ActivationReason reason) {
                       if (reason == QSystemTrayIcon::Trigger) menu->popup(QCursor::pos());
                     });
  }
  fill_menu(*tray.menu, view.menu);
  tray.icon->setIcon(icon_for(view));
  tray.icon->setToolTip(QString::fromStdString(view.tool_tip.empty() ? view.title : view.tool_tip));
  tray.icon->show();
}

void remove_from_tray(std::uint64_t id) {
  if (QCoreApplication::instance()) trays().erase(id);
}

void set_tray_menu_style(const std::string& style_sheet) {
  menu_style() = style_sheet;
  if (!QCoreApplication::instance()) return;
  for (auto& [id, tray] : trays()) {
    if (tray.menu) tray.menu->setStyleSheet(QString::fromStdString(style_sheet));
  }
}

void quit_event_loop() {
  if (QCoreApplication::instance()) QCoreApplication::quit();
}

}  // namespace tq::os::linux_desktop
