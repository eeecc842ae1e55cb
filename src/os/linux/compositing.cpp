/*
 * Answers true on any Qt platform but xcb; there it asks the X server whether the default screen's
 * compositing selection has an owner.
 */
#include "os/linux/compositing.h"

#include <QGuiApplication>

#include <string>

#include <X11/Xlib.h>

namespace tq::os::linux_desktop {

bool display_composes_windows() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app || QGuiApplication::platformName() != QLatin1String("xcb")) return true;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  Display* display = x11 ? x11->display() : nullptr;
  // With no X display to ask, the answer is false.
  if (!display) return false;
  // Screen 0 gives "_NET_WM_CM_S0".
  const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  const Atom atom = XInternAtom(display, selection.c_str(), False);
  return atom != None && XGetSelectionOwner(display, atom) != None;
}

}  // namespace tq::os::linux_desktop
