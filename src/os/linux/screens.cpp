/*
 * Turns the primary screen's available area from Qt's coordinates into a rectangle measured from
 * the screen's bottom.
 */
#include "os/linux/screens.h"

#include <QGuiApplication>
#include <QScreen>

namespace tq::os::linux_desktop {

std::optional<ScreenRect> primary_screen_visible_frame() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return std::nullopt;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  // With a screen 1080 high at y 0 and a 40 high panel along its bottom, y becomes 1080 - (0 +
  // 1040) = 40.
  const QRect full = screen->geometry();
  const QRect avail = screen->availableGeometry();
  // Qt counts y downwards from the top; AppKit upwards from the bottom.
  return ScreenRect{static_cast<double>(avail.x()),
                    static_cast<double>(full.y() + full.height() - (avail.y() + avail.height())),
                    static_cast<double>(avail.width()), static_cast<double>(avail.height())};
}

}  // namespace tq::os::linux_desktop
