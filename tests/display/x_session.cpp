#include "x_session.h"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tq::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartLimit = 20s;

std::map<std::string, std::string> env_with_display(const std::string& display) {
  std::map<std::string, std::string> env{{"DISPLAY", display}};
  for (const char* name : {"PATH", "HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
    if (const char* value = std::getenv(name)) env[name] = value;
  return env;
}

// The display number Xvfb writes to its -displayfd, on a line of its own.
std::optional<int> display_number(const std::string& output) {
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
      return std::stoi(line);
  }
  return std::nullopt;
}

// Waits until `done` holds or the limit passes, asking again at each event on the root window
// (a window manager names its check window there, a compositor's selection changes hands), and
// at the latest every 100 ms for a change the root does not report.
bool wait_on_root(Display* d, const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask | StructureNotifyMask);
  XSync(d, False);
  // The session's connection hears the root's events only while it waits for them.
  struct Deselect {
    Display* d;
    ~Deselect() {
      XSelectInput(d, DefaultRootWindow(d), NoEventMask);
      XSync(d, True);
    }
  } deselect{d};
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    (void)::poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 100)));
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
    }
  }
  return true;
}

}  // namespace

const char* manager_name(WindowManager manager) {
  switch (manager) {
    case WindowManager::Absent:
      return "none";
    case WindowManager::Openbox:
      return "openbox";
    case WindowManager::OpenboxComposited:
      return "openbox-composited";
  }
  return "none";
}

struct XSession::Impl {
  std::unique_ptr<ChildProcess> server;
  std::unique_ptr<ChildProcess> manager;
  std::unique_ptr<ChildProcess> compositor;
  Display* display = nullptr;
};

std::unique_ptr<XSession> XSession::start(WindowManager manager, std::string* error,
                                          const std::vector<std::string>& server_options) {
  std::unique_ptr<XSession> session(new XSession());
  session->impl_ = std::make_unique<Impl>();
  Impl& impl = *session->impl_;
  // Its own reset-free server: the root keeps its colour when the last other client leaves.
  std::vector<std::string> arguments{"-displayfd", "1",       "-noreset", "-nolisten",
                                     "tcp",        "-screen", "0",        "1440x900x24"};
  arguments.insert(arguments.end(), server_options.begin(), server_options.end());
  impl.server = std::make_unique<ChildProcess>("/usr/bin/Xvfb", env_with_display(""), arguments);
  std::optional<int> number;
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (!(number = display_number(impl.server->output())) &&
         std::chrono::steady_clock::now() < deadline) {
    // Reads what arrives meanwhile; the number comes on a line of its own.
    (void)impl.server->wait_for_output("\x01", 100ms);
  }
  if (!number) {
    *error = "Xvfb did not start: " + impl.server->output();
    return nullptr;
  }
  session->name_ = ":" + std::to_string(*number);
  impl.display = XOpenDisplay(session->name_.c_str());
  if (!impl.display) {
    *error = "cannot open the display " + session->name_;
    return nullptr;
  }
  Display* d = impl.display;
  const Window root = DefaultRootWindow(d);
  XSetWindowBackground(d, root, kRoot & 0xffffff);
  XClearWindow(d, root);
  XSync(d, False);

  const auto env = env_with_display(session->name_);
  if (manager != WindowManager::Absent) {
    impl.manager = std::make_unique<ChildProcess>("/usr/bin/openbox", env,
                                                  std::vector<std::string>{"--sm-disable"});
  }
  if (manager == WindowManager::OpenboxComposited) {
    impl.compositor = std::make_unique<ChildProcess>("/usr/bin/xcompmgr", env);
  }
  if (!session->wait_for_manager(manager, error)) return nullptr;
  return session;
}

bool XSession::wait_for_manager(WindowManager manager, std::string* error) {
  Display* d = impl_->display;
  const Window root = DefaultRootWindow(d);
  if (manager != WindowManager::Absent) {
    // A window manager that runs names its check window on the root.
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    const bool managing = wait_on_root(
        d,
        [&] {
          Atom type = None;
          int format = 0;
          unsigned long items = 0, after = 0;
          unsigned char* data = nullptr;
          const int rc = XGetWindowProperty(d, root, check, 0, 1, False, XA_WINDOW, &type, &format,
                                            &items, &after, &data);
          if (data) XFree(data);
          return rc == Success && items == 1;
        },
        kStartLimit);
    if (!managing) {
      *error = "openbox did not take the screen: " + impl_->manager->output();
      return false;
    }
  }
  if (manager == WindowManager::OpenboxComposited) {
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
    const Atom selection = XInternAtom(d, name.c_str(), False);
    if (!wait_on_root(
            d, [&] { return XGetSelectionOwner(d, selection) != None; }, kStartLimit)) {
      *error = "xcompmgr did not take the screen: " + impl_->compositor->output();
      return false;
    }
  }
  return true;
}

void XSession::end_server() {
  if (impl_->display) XCloseDisplay(impl_->display);
  impl_->display = nullptr;
  if (!impl_->server) return;
  // Asked to end, so that it takes its lock with it.
  impl_->server->send_signal(SIGTERM);
  EXPECT_TRUE(impl_->server->wait_exit(20s).has_value()) << "the X server did not end";
  impl_->server.reset();
}

XSession::~XSession() {
  if (!impl_) return;
  if (impl_->display) XCloseDisplay(impl_->display);
  // The server last, each asked to end before it is killed: a killed server leaves its lock.
  for (ChildProcess* p : {impl_->compositor.get(), impl_->manager.get(), impl_->server.get()}) {
    if (!p) continue;
    p->send_signal(SIGTERM);
    (void)p->wait_exit(5s);
  }
}

QSize XSession::screen_size() const {
  Display* d = impl_->display;
  return {DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

QImage XSession::capture(const QRect& rect) const {
  const QRect r = rect & QRect(QPoint(0, 0), screen_size());
  if (r.isEmpty()) return {};
  Display* d = impl_->display;
  XImage* image = XGetImage(d, DefaultRootWindow(d), r.x(), r.y(), static_cast<unsigned>(r.width()),
                            static_cast<unsigned>(r.height()), AllPlanes, ZPixmap);
  if (!image) return {};
  QImage out(r.size(), QImage::Format_RGB32);
  for (int y = 0; y < r.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < r.width(); ++x)
      line[x] = 0xff000000u | static_cast<QRgb>(XGetPixel(image, x, y) & 0xffffffu);
  }
  XDestroyImage(image);
  return out;
}

}  // namespace tq::test
