// The sign-in window the controller opens on a real X11 desktop without a compositor (openbox,
// with the accessibility bus a person's desktop has): onboarded and then signed out, with the
// main window open, a trigger press opens the sign-in window over the main window, and the
// display shows what it drew (its background, its title, its button), not a black body or what
// lay under it; closed by the person, the next press opens one that draws too. The display's
// pixels are read from the root, as a person sees them; the grabs are kept in the test's folder.

#include <gtest/gtest.h>
#include <QDir>
#include <QImage>
#include <QRect>
#include <QString>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "accessible_desktop.h"
#include "e2e/e2e_fixture.h"
#include "x_front.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tq::test {
namespace {

using namespace std::chrono_literals;

// Where the program's viewable top-level window of `width` × `height` is on the screen, read
// from the window manager's client list; none while there is no such window.
std::optional<QRect> program_window(const std::string& display, int pid, int width, int height) {
  Display* d = open_forgiving_display(display);
  if (!d) return std::nullopt;
  std::optional<QRect> found;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Window root = DefaultRootWindow(d);
  if (XGetWindowProperty(d, root, XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 1024, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data) {
    const auto* clients = reinterpret_cast<const Window*>(data);
    for (unsigned long i = 0; i < count && !found; ++i) {
      if (window_cardinal(d, clients[i], "_NET_WM_PID").value_or(0) != pid) continue;
      XWindowAttributes a{};
      if (!XGetWindowAttributes(d, clients[i], &a) || a.map_state != IsViewable) continue;
      if (a.width != width || a.height != height) continue;
      int x = 0, y = 0;
      Window child = 0;
      XTranslateCoordinates(d, clients[i], root, 0, 0, &x, &y, &child);
      found = QRect(x, y, a.width, a.height);
    }
    XFree(data);
  }
  XCloseDisplay(d);
  return found;
}

// What a drawn body shows: mostly one colour that is neither black nor the root's (the theme's
// background), and many others besides it (the antialiased texts and the button).
struct Drawn {
  double black = 0;
  double main_share = 0;
  QRgb main = 0;
  int colours = 0;
  bool drawn() const {
    return black < 0.1 && main != XSession::kRoot && qGray(main) > 16 && main_share > 0.4 &&
           colours >= 20;
  }
};

Drawn look_at(const QImage& image) {
  Drawn d;
  std::map<QRgb, int> counts;
  const int total = image.width() * image.height();
  if (total == 0) return d;
  int black = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y) | 0xff000000u;
      ++counts[p];
      if (qRed(p) < 16 && qGreen(p) < 16 && qBlue(p) < 16) ++black;
    }
  }
  int most = 0;
  for (const auto& [colour, n] : counts) {
    if (n > most) {
      most = n;
      d.main = colour;
    }
  }
  d.black = static_cast<double>(black) / total;
  d.main_share = static_cast<double>(most) / total;
  d.colours = static_cast<int>(counts.size());
  return d;
}

// The share of the pixels in `rect` dark enough for the sign-in button's fill (the theme's
// primary colour, near black in the light theme) or a title's strokes.
double dark_share(const QImage& image, const QRect& rect) {
  const QRect r = rect & image.rect();
  if (r.isEmpty()) return 0;
  long dark = 0;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) dark += qGray(image.pixel(x, y)) < 80;
  }
  return static_cast<double>(dark) / (r.width() * r.height());
}

using SignInWindow = AccessibleDesktopTest;

TEST_F(SignInWindow, OpenedByATriggerOverTheMainWindowItDrawsWithoutACompositor) {
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  // Started again, onboarded and signed in, the program opens its main window.
  ASSERT_NO_FATAL_FAILURE(stop());
  ASSERT_NO_FATAL_FAILURE(launch());
  const std::string& x = desktop_->x().display_name();
  const int pid = program_->pid();
  ASSERT_TRUE(wait_until([&] { return program_window(x, pid, 920, 640).has_value(); }))
      << "no main window\n"
      << log_text();
  // From the account row to its settings' Account tab, where the person signs out.
  ASSERT_TRUE(wait_until([&] { return click("acct"); })) << log_text();
  ASSERT_TRUE(wait_until([&] { return click("tab-account"); })) << log_text();
  ASSERT_TRUE(wait_until([&] { return click("sign-out"); })) << log_text();
  ASSERT_TRUE(wait_until([&] { return config_text("account_email").empty(); })) << log_text();
  ASSERT_TRUE(wait_until([&] {
    return ask({{"cmd", "shown"}, {"id", "settings-login"}}).value("shown", 0) > 0;
  })) << log_text();
  // Back on Home, as the person leaves it.
  ASSERT_TRUE(wait_until([&] { return click("close-settings"); })) << log_text();
  ASSERT_TRUE(wait_until([&] {
    return ask({{"cmd", "shown"}, {"id", "settings-panel"}}).value("shown", 0) == 0;
  })) << log_text();

  // Twice: the window a trigger opens, closed by the person (openbox's Alt+F4), and the one the
  // next trigger opens anew.
  for (int opening = 1; opening <= 2; ++opening) {
    SCOPED_TRACE("opening " + std::to_string(opening));
    const std::size_t asked = log_count("not signed in; opening login before dictation");
    ASSERT_TRUE(test::type_chord(x, {134})) << "the display took no keys";
    ASSERT_TRUE(wait_until([&] {
      return log_count("not signed in; opening login before dictation") == asked + 1;
    })) << log_text();
    std::optional<QRect> where;
    ASSERT_TRUE(wait_until([&] { return (where = program_window(x, pid, 400, 420)).has_value(); }))
        << "no sign-in window on the display\n"
        << log_text();
    EXPECT_TRUE(program_window(x, pid, 920, 640).has_value()) << "the main window stays open";

    // Its pixels until they show what it drew: a slow start paints late, never not at all. A
    // window that never paints shows black, or (on Xvfb) what lay under it: the main window,
    // white where the sign-in button is drawn.
    const QRect button(24, 108, 140, 20);
    const QRect title(20, 20, 230, 26);
    QImage shot;
    Drawn seen;
    wait_until(
        [&] {
          shot = desktop_->x().capture(*where);
          seen = look_at(shot);
          return seen.drawn() && dark_share(shot, button) > 0.5 && dark_share(shot, title) > 0.05;
        },
        10s);
    const QString shots = QString::fromStdString((home_.root() / "shots").string());
    QDir().mkpath(shots);
    shot.save(QString("%1/sign-in-over-main-openbox-%2.png").arg(shots).arg(opening));
    EXPECT_TRUE(seen.drawn()) << "black share " << seen.black << ", main colour #" << std::hex
                              << seen.main << " on " << std::dec << seen.main_share << ", "
                              << seen.colours << " colours\n"
                              << log_text();
    EXPECT_GT(dark_share(shot, button), 0.5) << "no sign-in button where the view draws it";
    EXPECT_GT(dark_share(shot, title), 0.05) << "no title where the view draws it";
    EXPECT_EQ(ask({{"cmd", "shown"}, {"id", "device-login"}}).value("shown", std::size_t{0}), 1u);

    // Left Alt + F4, to the window in front.
    ASSERT_TRUE(test::type_chord(x, {64, 70}));
    ASSERT_TRUE(wait_until([&] { return !program_window(x, pid, 400, 420).has_value(); }))
        << "the sign-in window did not close";
  }
}

}  // namespace
}  // namespace tq::test
