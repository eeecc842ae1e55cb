/*
 * Keeps the program's windows in or out of the taskbar and the pager through the window manager's
 * _NET_WM_STATE. A change of policy is recorded, stored in a flag and applied to the windows that
 * already exist; an event filter on the application reads the flag for windows shown later. The
 * flag has no lock and the windows are Qt widgets, so the calls belong on Qt's GUI thread.
 */
#include "os/x11/taskbar.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <vector>

#include "os/app.h"
#include "os/linux/dev_window.h"
#include "os/x11/parts.h"

// Last: Xlib's macros (Status, None, ...) would otherwise rename what the headers above declare.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tq::os::x11 {
namespace {

bool g_in_taskbar = true;

// Null before the application exists and when Qt runs on another platform than X11; callers then
// leave the windows as they are.
Display* x_display() {
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->display() : nullptr;
}

// The type test leaves out popups, tooltips and tool windows. The created test matters because
// winId() on a widget without a native window would make one just to mark it.
bool our_window(const QWidget* w) {
  const Qt::WindowType type = w->windowType();
  return (type == Qt::Window || type == Qt::Dialog) &&
         w->objectName() != linux_desktop::kDevWindowId && w->testAttribute(Qt::WA_WState_Created);
}

// The state as a window about to be mapped announces it, and the request a window manager
// follows for one already mapped.
void apply(Display* display, Window window, bool in_taskbar) {
  const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  const Atom skips[] = {XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False),
                        XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False)};
  // Collects the states to keep, since the property is replaced whole below: a window that is
  // "above" and skips the taskbar keeps "above" when it comes back.
  std::vector<Atom> atoms;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, state, 0, 64, False, XA_ATOM, &type, &format, &count,
                         &after, &data) == Success &&
      data) {
    // Xlib hands out format 32 data as an array of longs, also where a long has 64 bits, so it can
    // be read as Atoms.
    const Atom* held = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      if (held[i] != skips[0] && held[i] != skips[1]) atoms.push_back(held[i]);
    }
    XFree(data);
  }
  if (!in_taskbar) atoms.insert(atoms.end(), std::begin(skips), std::end(skips));
  XChangeProperty(display, window, state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(atoms.data()),
                  static_cast<int>(atoms.size()));

  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = state;
  event.xclient.format = 32;
  event.xclient.data.l[0] = in_taskbar ? 0 : 1;  // remove, add
  event.xclient.data.l[1] = static_cast<long>(skips[0]);
  event.xclient.data.l[2] = static_cast<long>(skips[1]);
  event.xclient.data.l[3] = 1;  // from an application
  // Sent to the root window with these masks because that is where a window manager receives such
  // requests.
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// Windows shown while the program is an accessory one stay out of the taskbar too.
class ShownWindows final : public QObject {
 public:
  explicit ShownWindows(QObject* app) : QObject(app) {}
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Show && !g_in_taskbar) {
      auto* widget = qobject_cast<QWidget*>(object);
      Display* display = x_display();
      // The application's filter sees the events of every object, child widgets and Qt's own
      // window objects included; only the program's top-level windows pass.
      if (widget && widget->isWindow() && our_window(widget) && display) {
        apply(display, static_cast<Window>(widget->winId()), false);
        XFlush(display);
      }
    }
    return false;
  }
};

void watch_shown_windows() {
  static QCoreApplication* watched = nullptr;
  // One filter for each application object: repeated calls would otherwise stack filters that all
  // do the same work.
  if (!qApp || watched == qApp) return;
  watched = qApp;
  // The application owns the filter: it goes with it.
  qApp->installEventFilter(new ShownWindows(qApp));
}

}  // namespace

void show_windows_in_taskbar(bool shown) {
  g_in_taskbar = shown;
  // The widget list below needs a QApplication; without one there are no widgets to mark.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  watch_shown_windows();
  Display* display = x_display();
  if (!display) return;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (our_window(w)) apply(display, static_cast<Window>(w->winId()), shown);
  }
  // Sends the buffered requests now instead of leaving them until Xlib next has cause to.
  XFlush(display);
}

void set_activation_policy_with_taskbar(ActivationPolicy policy) {
  record_activation_policy(policy);
  // Only the regular policy shows the windows in the taskbar; any other takes them out.
  show_windows_in_taskbar(policy == ActivationPolicy::Regular);
}

}  // namespace tq::os::x11
