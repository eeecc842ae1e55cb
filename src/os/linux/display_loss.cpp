#include "os/linux/display_loss.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>

namespace tq::os::linux_desktop {
namespace {

std::atomic<void (*)()> g_handler{nullptr};

int lost(Display*) {
  if (void (*handler)() = g_handler.load()) handler();
  // Xlib would exit() from here, with other threads still running.
  ::_exit(1);
}

}  // namespace

void on_display_loss(void (*handler)()) {
  g_handler.store(handler);
  XSetIOErrorHandler(lost);
}

}  // namespace tq::os::linux_desktop
