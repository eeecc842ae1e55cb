// The program on the real X11 desktop, as a person on Linux meets it: a dictation started by
// the trigger typed through XTest lands, whole and once, in whatever application has the
// focus (our own Qt window, a GTK 3 entry, xterm running a program that keeps what it reads),
// through the X clipboard and the paste chord that application expects; the person's clipboard
// comes back afterwards in every format it had, and the dictated clipboard carries the hint
// that tells clipboard managers to keep no history of it. Nothing of the program takes the
// focus from the application typed into.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QBuffer>
#include <QImage>

#include <nlohmann/json.hpp>

#include "accessibility_bus.h"
#include "base/files.h"
#include "e2e/e2e_fixture.h"
#include "real_desktop.h"
#include "support/process.h"
#include "x_front.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tq::test {
namespace {

// AddressSanitizer keeps what a program frees in its quarantine (a quarter of a gigabyte), so
// that a use after free is caught: the resident size of a program built with it does not come
// back after a take, whatever the program frees.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeComesBack = false;
#else
constexpr bool kResidentSizeComesBack = true;
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr unsigned kRightSuper = 134;  // the right Command of the default trigger
constexpr unsigned kRightAlt = 108;    // the right Option: with right Command, the correction
constexpr unsigned kLeftControl = 37;
constexpr unsigned kEscape = 9;

// A key the person holds down until this goes.
class HeldKey {
 public:
  HeldKey(const std::string& display, unsigned keycode)
      : display_(XOpenDisplay(display.c_str())), keycode_(keycode) {
    if (!display_) return;
    XTestFakeKeyEvent(display_, keycode_, True, 0);
    XSync(display_, False);
  }
  ~HeldKey() { release(); }
  HeldKey(const HeldKey&) = delete;
  HeldKey& operator=(const HeldKey&) = delete;
  explicit operator bool() const { return display_ != nullptr; }
  void release() {
    if (!display_) return;
    XTestFakeKeyEvent(display_, keycode_, False, 0);
    XSync(display_, False);
    XCloseDisplay(display_);
    display_ = nullptr;
  }

 private:
  Display* display_;
  unsigned keycode_;
};

// Another application of the desktop that keeps what it receives in a file.
struct Target {
  std::unique_ptr<ChildProcess> process;
  fs::path received;
  std::string read() const {
    auto text = base::read_file(received);
    return text ? text.value() : std::string();
  }
  ~Target() {
    if (process) {
      process->send_signal(SIGTERM);
      (void)process->wait_exit(5s);
    }
  }
};

class X11Paste : public RealDesktopTest {
 protected:
  explicit X11Paste(RealDesktopOptions options = {}) : RealDesktopTest(options) {}

  std::map<std::string, std::string> target_env() const {
    auto env = home_env();
    for (const auto& [name, value] : desktop_->env()) env[name] = value;
    if (a11y_) {
      for (const auto& [name, value] : AccessibilityBus::env()) env[name] = value;
    }
    return env;
  }

  // Types the chord `keycodes` into the display as one more client: down in order, up in
  // reverse.
  void type_chord(const std::vector<unsigned>& keycodes) {
    ASSERT_TRUE(test::type_chord(desktop_->x().display_name(), keycodes));
  }

  // Sets the display's keyboard layout as the desktop's settings would.
  void set_layout(const std::vector<std::string>& arguments) {
    std::string command = "DISPLAY=" + desktop_->x().display_name() + " /usr/bin/setxkbmap";
    for (const auto& a : arguments) command += " '" + a + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // The take is stopped by its trigger; `held` runs right after that.
  void dictate_then(const std::function<void()>& held) {
    const std::size_t before = stream_.connections().size();
    ASSERT_NO_FATAL_FAILURE(type_chord({kRightSuper}));
    ASSERT_TRUE(wait_for_audio(before + 1)) << log_text();
    ASSERT_NO_FATAL_FAILURE(type_chord({kRightSuper}));
    held();
    ASSERT_TRUE(wait_for_stop(before)) << log_text();
  }

  // A take whose trigger stops it while the person goes on to hold left Ctrl, until `control`
  // is released or goes.
  void dictate_holding_control(std::unique_ptr<HeldKey>& control) {
    ASSERT_NO_FATAL_FAILURE(dictate_then([&] {
      control = std::make_unique<HeldKey>(desktop_->x().display_name(), kLeftControl);
      ASSERT_TRUE(*control);
    }));
  }

  // A correction stopped by its trigger while the person goes on to hold left Ctrl, until
  // `control` is released or goes; the peer gives the take `corrected` only once the Ctrl is
  // down.
  void correct_holding_control(std::unique_ptr<HeldKey>& control, const std::string& corrected) {
    stream_.push_script(peers::Script{peers::Upgrade::Accept, {}, nullptr});
    const std::size_t before = stream_.connections().size();
    ASSERT_NO_FATAL_FAILURE(type_chord({kRightSuper, kRightAlt}));
    ASSERT_TRUE(wait_for_audio(before + 1)) << log_text();
    ASSERT_NO_FATAL_FAILURE(type_chord({kRightSuper, kRightAlt}));
    ASSERT_TRUE(wait_for_stop(before)) << log_text();
    control = std::make_unique<HeldKey>(desktop_->x().display_name(), kLeftControl);
    ASSERT_TRUE(*control);
    stream_.act(before, {peers::Action::text(peers::msg::final_result(corrected, "en"))});
  }

  // The clipboard as another client reads it: one target's bytes, or the list of targets.
  std::string read_clipboard(const std::string& target) {
    return test::read_clipboard(desktop_->x().display_name(), target);
  }

  // The person copies in another application: `xclip` keeps the clipboard with `bytes` as
  // `type` until another client takes it.
  std::unique_ptr<ChildProcess> copy_in_another_app(const std::string& type,
                                                    const std::string& bytes) {
    const fs::path file = home_.root() / ("copied-" + std::to_string(++copies_));
    std::ofstream(file, std::ios::binary) << bytes;
    auto process = std::make_unique<ChildProcess>(
        "/usr/bin/xclip", target_env(),
        std::vector<std::string>{"-quiet", "-selection", "clipboard", "-t", type, file.string()});
    EXPECT_TRUE(wait_until([&] { return read_clipboard(type) == bytes; }, 10s))
        << "the other application's copy did not reach the clipboard";
    return process;
  }

  // Starts an application of the desktop by its command line, with "{}" standing for the file
  // it keeps what it receives in; waits until that file exists. `starting` is how long it may
  // take to say `ready` (a window of thousands of widgets takes longer).
  std::unique_ptr<Target> start_app(std::vector<std::string> argv, const std::string& ready,
                                    std::chrono::milliseconds starting = 20s) {
    auto target = std::make_unique<Target>();
    target->received = home_.root() / ("app-" + std::to_string(++apps_) + ".txt");
    target->process =
        test::start_keeping_in(std::move(argv), target->received.string(), target_env());
    if (!ready.empty()) {
      EXPECT_TRUE(target->process->wait_for_output(ready, starting)) << target->process->output();
    }
    EXPECT_TRUE(wait_until([&] { return fs::exists(target->received); }, starting));
    return target;
  }

  // The process whose top-level window has the keyboard focus; 0 when none.
  int focused_pid() { return front_pids(desktop_->x().display_name()).focused; }

  // A display connection of the test's own, forgiving windows that went away meanwhile.
  Display* open_display() { return open_forgiving_display(desktop_->x().display_name()); }

  // The process of the window in _NET_ACTIVE_WINDOW, the window manager's answer; 0 when none.
  int active_window_pid() { return front_pids(desktop_->x().display_name()).active; }

  // The test's Qt field, started, in front and dictated into; the dictation has landed there.
  std::unique_ptr<Target> dictate_into_a_new_field() {
    auto app = start_app({TQ_TARGET_APP_PATH, "{}"}, "ready");
    [&] {
      ASSERT_NO_FATAL_FAILURE(settle(*app->process));
      ASSERT_NO_FATAL_FAILURE(dictate());
    }();
    EXPECT_TRUE(wait_until([&] { return app->read() == e2e::kSpoken; }, 20s))
        << "received: \"" << app->read() << "\"\n"
        << log_text();
    return app;
  }

  // Whether the program shows a managed window `width` wide (300: a card).
  bool program_shows_window_of_width(int width) { return program_window_centre(width).has_value(); }

  // The centre, in root coordinates, of the program's managed window `width` wide; none while it
  // shows no such window.
  std::optional<std::pair<int, int>> program_window_centre(int width) {
    Display* d = open_display();
    if (!d) return std::nullopt;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 4096,
                       False, AnyPropertyType, &type, &format, &count, &after, &data);
    const auto* windows = reinterpret_cast<const unsigned long*>(data);
    std::optional<std::pair<int, int>> centre;
    for (unsigned long i = 0; data && i < count && !centre; ++i) {
      if (window_cardinal(d, windows[i], "_NET_WM_PID") != program_->pid()) continue;
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(d, windows[i], &attributes) || attributes.width != width ||
          attributes.map_state != IsViewable) {
        continue;
      }
      int x = 0, y = 0;
      Window child = 0;
      XTranslateCoordinates(d, windows[i], DefaultRootWindow(d), attributes.width / 2,
                            attributes.height / 2, &x, &y, &child);
      centre = std::make_pair(x, y);
    }
    if (data) XFree(data);
    XCloseDisplay(d);
    return centre;
  }

  // Whether the program shows a window named `title`: mapped, at the top or in its frame.
  bool program_shows_window_named(const std::string& title) {
    Display* d = open_display();
    if (!d) return false;
    bool shown = false;
    const auto children = [d](Window w) {
      std::vector<Window> out;
      Window root = 0, parent = 0;
      Window* kids = nullptr;
      unsigned count = 0;
      if (XQueryTree(d, w, &root, &parent, &kids, &count)) out.assign(kids, kids + count);
      if (kids) XFree(kids);
      return out;
    };
    for (Window top : children(DefaultRootWindow(d))) {
      std::vector<Window> candidates = children(top);
      candidates.push_back(top);
      for (Window w : candidates) {
        if (window_cardinal(d, w, "_NET_WM_PID") != program_->pid()) continue;
        char* name = nullptr;
        const bool named = XFetchName(d, w, &name) && name && title == name;
        if (name) XFree(name);
        XWindowAttributes attributes{};
        shown = shown || (named && XGetWindowAttributes(d, w, &attributes) &&
                          attributes.map_state == IsViewable);
      }
    }
    XCloseDisplay(d);
    return shown;
  }

  // The person clicks at (x, y) of the screen with the left button.
  void click_at(int x, int y) {
    Display* d = XOpenDisplay(desktop_->x().display_name().c_str());
    ASSERT_NE(d, nullptr);
    XTestFakeMotionEvent(d, -1, x, y, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
    XCloseDisplay(d);
  }

  // A window manager gives a new window the focus a moment after it maps: until the
  // application's window is both the active window and the input focus.
  void settle(const test::ChildProcess& app) {
    const int pid = app.pid();
    ASSERT_TRUE(wait_until([&] { return active_window_pid() == pid && focused_pid() == pid; }, 20s))
        << "the application's window never came to the front";
  }

  // Everything the program and the window manager were asked before this has been handled: the
  // program answers its control channel only between its turns, and the window manager answers
  // a window's request for its frame extents after every client message sent to it before.
  void settle_program_and_window_manager() {
    ASSERT_EQ(ask({{"cmd", "frontmost"}})["ok"], true);
    Display* d = open_display();
    ASSERT_NE(d, nullptr);
    const Window root = DefaultRootWindow(d);
    const Window probe = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = probe;
    request.xclient.message_type = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XSync(d, False);
    const bool answered = wait_until(
        [&] { return window_cardinal(d, probe, "_NET_FRAME_EXTENTS").has_value(); }, 20s);
    XDestroyWindow(d, probe);
    XCloseDisplay(d);
    ASSERT_TRUE(answered) << "the window manager did not answer";
  }

  int copies_ = 0;
  int apps_ = 0;
  // The desktop's accessibility bus, for the tests that read the applications through it.
  std::unique_ptr<AccessibilityBus> a11y_;
};

struct AppCase {
  const char* name;
  std::vector<std::string> argv;
  const char* ready;
};

std::vector<AppCase> app_cases() {
  return {
      {"qt", {TQ_TARGET_APP_PATH, "{}"}, "ready"},
      {"gtk", {"/usr/bin/python3", TQ_GTK_TARGET_PATH, "{}"}, "ready"},
      // A program in the terminal that keeps every byte it reads, with the terminal's line
      // editing off so nothing waits for a Return.
      {"xterm", {"/usr/bin/xterm", "-e", "/bin/sh", "-c", "stty raw -echo; exec cat > '{}'"}, ""},
  };
}

TEST_F(X11Paste, ADictationByTheTriggerLandsWholeAndOnceInEachApplicationAndTheClipboardComesBack) {
  const std::string mine = "the person's own copied words";
  answer_takes_with({e2e::kSpoken, e2e::kSpoken, e2e::kSpoken});
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  EXPECT_NE(log_text().find("desktop chosen desktop=\"real\" answered_by=\"X11\""),
            std::string::npos)
      << log_text();
  ASSERT_TRUE(wait_for_log("system-wide keys from XInput2")) << log_text();
  for (const AppCase& c : app_cases()) {
    SCOPED_TRACE(c.name);
    auto copied = copy_in_another_app("UTF8_STRING", mine);
    auto app = start_app(c.argv, c.ready);
    ASSERT_NO_FATAL_FAILURE(settle(*app->process));
    ASSERT_NO_FATAL_FAILURE(dictate());
    EXPECT_TRUE(wait_until([&] { return app->read() == e2e::kSpoken; }, 20s))
        << "received: \"" << app->read() << "\"\n"
        << log_text();
    EXPECT_TRUE(wait_until([&] { return read_clipboard("UTF8_STRING") == mine; }, 20s))
        << "the clipboard holds \"" << read_clipboard("UTF8_STRING") << "\"";
    // Once: nothing more arrives afterwards. The clipboard comes back only once the paste is
    // over, so whatever the program typed has reached the window manager and the application.
    ASSERT_NO_FATAL_FAILURE(settle_program_and_window_manager());
    EXPECT_EQ(app->read(), e2e::kSpoken);
    EXPECT_EQ(focused_pid(), app->process->pid()) << "the application lost the focus";
  }
  // Each went by the window system's answer: another application's focused window.
  EXPECT_GE(log_count("with focused window → insert-only"), 3u) << log_text();
  EXPECT_GE(log_count("bundle_id=Some(\"XTerm\")"), 1u) << log_text();
}

// The dictated clipboard tells clipboard managers to keep no history of it, and asking for the
// list of targets or for that hint is no reading of the text: a field that takes nothing never
// reads it, and the paste waits its whole horizon. The person's rich copy (text, HTML and an
// image, from another application) comes back after a paste byte for byte in every format.
// The program runs as it would under a Wayland compositor, with XWayland's display: it says
// once at each start what it can reach there.
TEST_F(X11Paste, TheDictationCarriesTheHintAndThePersonsRichCopyComesBackByteForByte) {
  answer_takes_with({e2e::kSpoken, e2e::kSpoken});
  launch_env_["WAYLAND_DISPLAY"] = "wayland-of-no-compositor";
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_TRUE(wait_for_log("system-wide keys from XInput2")) << log_text();
  // Once for each start: the browser's sign-in link can come back by the program's scheme, which
  // starts a second instance that hands the link over and exits, and that one says it too.
  const std::size_t starts = log_count("INFO talvo_quorl: desktop chosen desktop=\"real\"");
  ASSERT_GE(starts, 1u) << log_text();
  EXPECT_EQ(log_count("WARN talvo_quorl: a Wayland session: only X11 (XWayland) applications can "
                      "be dictated into"),
            starts)
      << log_text();

  auto plain = copy_in_another_app("UTF8_STRING", "before the field that takes nothing");
  auto reader = start_app({TQ_TARGET_APP_PATH, "--read-only", "{}"}, "ready");
  ASSERT_NO_FATAL_FAILURE(settle(*reader->process));
  ASSERT_NO_FATAL_FAILURE(dictate());
  EXPECT_TRUE(wait_until(
      [&] {
        return read_clipboard("TARGETS").find("x-kde-passwordManagerHint") != std::string::npos;
      },
      20s))
      << read_clipboard("TARGETS");
  EXPECT_EQ(read_clipboard("x-kde-passwordManagerHint"), "secret");
  EXPECT_TRUE(wait_for_log("paste not consumed within horizon → parking clipboard backup"))
      << log_text();
  EXPECT_EQ(reader->read(), "");
  reader.reset();

  QImage image(7, 5, QImage::Format_RGB32);
  image.fill(qRgb(200, 40, 90));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(image.save(&buffer, "PNG"));
  const std::string text = "rich words, copied";
  const std::string html = "<p>rich <b>words</b>, copied</p>";
  const std::string image_bytes(png.constData(), static_cast<std::size_t>(png.size()));
  const fs::path dir = home_.root() / "rich";
  fs::create_directories(dir);
  std::ofstream(dir / "t", std::ios::binary) << text;
  std::ofstream(dir / "h", std::ios::binary) << html;
  std::ofstream(dir / "p", std::ios::binary) << image_bytes;
  ChildProcess owner(TQ_TARGET_APP_PATH, target_env(),
                     {"--copy", (dir / "t").string(), (dir / "h").string(), (dir / "p").string()});
  ASSERT_TRUE(owner.wait_for_output("ready", 20s)) << owner.output();
  ASSERT_TRUE(wait_until([&] { return read_clipboard("image/png") == image_bytes; }, 10s));

  auto app = dictate_into_a_new_field();
  EXPECT_TRUE(wait_until(
      [&] {
        return read_clipboard("image/png") == image_bytes && read_clipboard("text/html") == html;
      },
      20s))
      << log_text();
  EXPECT_EQ(read_clipboard("UTF8_STRING"), text);
  EXPECT_EQ(read_clipboard("text/html"), html);
  EXPECT_EQ(read_clipboard("image/png"), image_bytes);
  owner.send_signal(SIGTERM);
  (void)owner.wait_exit(5s);
}

// A field that takes the focus but never asks for the clipboard did not get the dictation: at the
// paste's horizon the take ends with the copied card, the clipboard holds the dictated text for
// the person to paste, and the person's own copy, parked, comes back after the next dictation
// that lands.
TEST_F(X11Paste, ADictationNothingReadsEndsWithTheCopiedCardAndThePersonsCopyComesBackLater) {
  const std::string mine = "the person's own copied words";
  answer_takes_with({e2e::kSpoken, e2e::kSpoken});
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_TRUE(wait_for_log("system-wide keys from XInput2")) << log_text();
  auto copied = copy_in_another_app("UTF8_STRING", mine);
  auto reader = start_app({TQ_TARGET_APP_PATH, "--read-only", "{}"}, "ready");
  ASSERT_NO_FATAL_FAILURE(settle(*reader->process));
  ASSERT_NO_FATAL_FAILURE(dictate());
  ASSERT_TRUE(wait_for_log("paste not read by the target within horizon → failed")) << log_text();
  EXPECT_TRUE(wait_for_log("result: copying text to clipboard and opening the copied card"))
      << log_text();
  EXPECT_TRUE(wait_until([&] { return program_shows_window_of_width(300); }, 20s)) << log_text();
  EXPECT_EQ(log_count("result: paste succeeded"), 0u) << log_text();
  EXPECT_EQ(read_clipboard("UTF8_STRING"), e2e::kSpoken);
  EXPECT_EQ(reader->read(), "");
  reader.reset();

  auto app = dictate_into_a_new_field();
  EXPECT_TRUE(wait_until([&] { return read_clipboard("UTF8_STRING") == mine; }, 20s))
      << "the clipboard holds \"" << read_clipboard("UTF8_STRING") << "\"\n"
      << log_text();
  EXPECT_EQ(log_count("carrying parked clipboard backup forward"), 1u) << log_text();
}

// A correction (a second transcript) replaces the previous insertion by keys: Shift+Left over
// it and a paste in the GTK and Qt fields, BackSpace for each of its characters in xterm, where
// the program inside reads them as bytes.
TEST_F(X11Paste, ACorrectionReplacesThePreviousInsertionByKeysInEachApplication) {
  const std::string spoken = e2e::kSpoken;
  const std::string corrected = "Please send the annual report to the design team by Monday.";
  answer_takes_with({spoken, corrected, spoken, corrected, spoken, corrected});
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_TRUE(wait_for_log("system-wide keys from XInput2")) << log_text();
  for (const AppCase& c : app_cases()) {
    SCOPED_TRACE(c.name);
    auto copied = copy_in_another_app("UTF8_STRING", "mine");
    auto app = start_app(c.argv, c.ready);
    ASSERT_NO_FATAL_FAILURE(settle(*app->process));
    ASSERT_NO_FATAL_FAILURE(dictate());
    ASSERT_TRUE(wait_until([&] { return app->read() == spoken; }, 20s))
        << "received: \"" << app->read() << "\"\n"
        << log_text();
    // The first paste is done with the clipboard before the correction begins.
    ASSERT_TRUE(wait_until([&] { return read_clipboard("UTF8_STRING") == "mine"; }));
    ASSERT_NO_FATAL_FAILURE(dictate({kRightSuper, kRightAlt}));
    const std::string expected = std::string(c.name) == "xterm"
                                     ? spoken + std::string(spoken.size(), '\x7f') + corrected
                                     : corrected;
    EXPECT_TRUE(wait_until([&] { return app->read() == expected; }, 20s))
        << "received: \"" << app->read() << "\"\n"
        << log_text();
  }
}

// With a Dvorak or a Russian layout active the paste still lands: the V goes out as the key
// that types a Latin "v" in the active layout (elsewhere on Dvorak), else as the key in the V's
// place, which the toolkits read as Ctrl+V in any layout.
TEST_F(X11Paste, ThePasteLandsWithADvorakAndARussianLayoutActive) {
  answer_takes_with({e2e::kSpoken, e2e::kSpoken, e2e::kSpoken, e2e::kSpoken});
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_TRUE(wait_for_log("system-wide keys from XInput2")) << log_text();
  const std::vector<std::vector<std::string>> layouts = {{"-layout", "us", "-variant", "dvorak"},
                                                         // Russian first: the active group.
                                                         {"-layout", "ru,us"}};
  for (const auto& layout : layouts) {
    ASSERT_NO_FATAL_FAILURE(set_layout(layout));
    for (const AppCase& c : app_cases()) {
      if (std::string(c.name) == "xterm") continue;  // Shift+Insert has no letter in it
      SCOPED_TRACE(std::string(c.name) + " " + layout[1]);
      auto app = start_app(c.argv, c.ready);
      ASSERT_NO_FATAL_FAILURE(settle(*app->process));
      ASSERT_NO_FATAL_FAILURE(dictate());
      EXPECT_TRUE(wait_until([&] { return app->read() == e2e::kSpoken; }, 20s))
          << "received: \"" << app->read() << "\"\n"
          << log_text();
    }
  }
}

// The paste waits for the person to let go of their modifiers: a take that ends while Ctrl is
// still down pastes once it is up; a Ctrl that stays down past the limit fails the paste as a
// keystroke that could not be made, and the text goes to the copied card instead. The card
// comes on screen without taking the focus from the application, so the next take lands there;
// Escape closes it all the same. A click gives a card the focus.
TEST_F(X11Paste, ThePasteWaitsForTheModifiersUpAndFailsToTheCopiedCardPastTheLimit) {
  answer_takes_with({e2e::kSpoken, e2e::kSpoken, e2e::kSpoken, e2e::kSpoken});
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_TRUE(wait_for_log("system-wide keys from XInput2")) << log_text();
  auto app = start_app({TQ_TARGET_APP_PATH, "{}"}, "ready");
  ASSERT_NO_FATAL_FAILURE(settle(*app->process));

  std::unique_ptr<HeldKey> control;
  ASSERT_NO_FATAL_FAILURE(dictate_holding_control(control));
  ASSERT_TRUE(wait_for_log("synthesize ⌘V failed: ")) << log_text();
  EXPECT_TRUE(wait_for_log("result: copying text to clipboard and opening the copied card"));
  control->release();
  EXPECT_EQ(app->read(), "");
  // The copied card shows beside the application, which keeps the focus, so the next take
  // finds it in front again.
  ASSERT_TRUE(wait_until([&] { return program_shows_window_of_width(300); }, 20s)) << log_text();
  ASSERT_NO_FATAL_FAILURE(settle_program_and_window_manager());
  EXPECT_EQ(active_window_pid(), app->process->pid()) << "the card came forward";
  EXPECT_EQ(focused_pid(), app->process->pid()) << "the card took the keyboard focus";
  // Escape reaches the card that has no focus: the program holds it while the card shows.
  ASSERT_NO_FATAL_FAILURE(type_chord({kEscape}));
  EXPECT_TRUE(wait_until([&] { return !program_shows_window_of_width(300); }, 20s))
      << "Escape did not close the card\n"
      << log_text();
  EXPECT_EQ(focused_pid(), app->process->pid());

  ASSERT_NO_FATAL_FAILURE(dictate_holding_control(control));
  ASSERT_TRUE(wait_for_log("paste: waiting for the person's modifiers to be up", 20s))
      << log_text();
  control->release();
  EXPECT_TRUE(wait_until([&] { return app->read() == e2e::kSpoken; }, 20s))
      << "received: \"" << app->read() << "\"\n"
      << log_text();
  EXPECT_EQ(log_count("synthesize ⌘V failed: "), 1u);

  // Another copied card, after that paste: Escape closes it as it closed the first, though
  // it has no focus either.
  ASSERT_NO_FATAL_FAILURE(dictate_holding_control(control));
  ASSERT_TRUE(wait_until([&] { return log_count("synthesize ⌘V failed: ") == 2; })) << log_text();
  control->release();
  ASSERT_TRUE(wait_until([&] { return program_shows_window_of_width(300); }, 20s)) << log_text();
  ASSERT_NO_FATAL_FAILURE(settle_program_and_window_manager());
  EXPECT_EQ(focused_pid(), app->process->pid()) << "the card took the keyboard focus";
  ASSERT_NO_FATAL_FAILURE(type_chord({kEscape}));
  EXPECT_TRUE(wait_until([&] { return !program_shows_window_of_width(300); }, 20s))
      << "Escape did not close the card after a paste that waited\n"
      << log_text();

  // Another copied card, which the person clicks: now it has the focus.
  ASSERT_NO_FATAL_FAILURE(dictate_holding_control(control));
  ASSERT_TRUE(wait_until([&] { return log_count("synthesize ⌘V failed: ") == 3; })) << log_text();
  control->release();
  std::optional<std::pair<int, int>> card;
  ASSERT_TRUE(wait_until([&] { return (card = program_window_centre(300)).has_value(); }, 20s))
      << log_text();
  ASSERT_NO_FATAL_FAILURE(settle_program_and_window_manager());
  EXPECT_EQ(focused_pid(), app->process->pid()) << "the card took the keyboard focus";
  ASSERT_NO_FATAL_FAILURE(click_at(card->first, card->second));
  EXPECT_TRUE(wait_until([&] { return focused_pid() == program_->pid(); }, 10s))
      << "the clicked card did not take the focus";
  EXPECT_EQ(app->read(), e2e::kSpoken);
}

// The correction's keys wait for the person to let go of their modifiers, as the paste does. A
// Ctrl held over them is another command: over Shift+Left the GTK and Qt fields select whole
// words, past the previous insertion into the person's own text, and over BackSpace xterm sends
// another byte; the paste would then replace what the person wrote. Let go in time, the
// correction replaces exactly the previous insertion; held past the limit, it fails as a key
// that could not be made, nothing of the field is touched and the text goes to the copied card.
// The peer withholds each correction's text until the Ctrl is down, so the keys cannot have gone
// out before it.
TEST_F(X11Paste, TheCorrectionKeysWaitForTheModifiersUpAndFailToTheCopiedCardPastTheLimit) {
  const std::string own = "Words the person dictated before, kept. ";
  const std::string spoken = e2e::kSpoken;
  const std::string corrected = "Please send the annual report to the design team by Monday.";
  const std::string again = "Nothing of this reaches the field.";
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_TRUE(wait_for_log("system-wide keys from XInput2")) << log_text();
  std::size_t failures = 0;
  for (const AppCase& c : app_cases()) {
    SCOPED_TRACE(c.name);
    auto copied = copy_in_another_app("UTF8_STRING", "mine");
    auto app = start_app(c.argv, c.ready);
    ASSERT_NO_FATAL_FAILURE(settle(*app->process));
    for (const std::string& text : {own, spoken}) {
      stream_.push_script(peers::final_on_stop(text));
      ASSERT_NO_FATAL_FAILURE(dictate());
      ASSERT_TRUE(wait_until([&] { return app->read().ends_with(text); }, 20s))
          << "received: \"" << app->read() << "\"\n"
          << log_text();
      ASSERT_TRUE(wait_until([&] { return read_clipboard("UTF8_STRING") == "mine"; }));
    }

    const std::string waiting =
        "keyboard select/delete: waiting for the person's modifiers to be up";
    const std::size_t waits = log_count(waiting);
    std::unique_ptr<HeldKey> control;
    ASSERT_NO_FATAL_FAILURE(correct_holding_control(control, corrected));
    ASSERT_TRUE(wait_until([&] { return log_count(waiting) == waits + 1; }, 20s)) << log_text();
    control->release();
    const bool xterm = std::string(c.name) == "xterm";
    const std::string replaced =
        own + (xterm ? spoken + std::string(spoken.size(), '\x7f') + corrected : corrected);
    EXPECT_TRUE(wait_until([&] { return app->read() == replaced; }, 20s))
        << "received: \"" << app->read() << "\"\n"
        << log_text();
    ASSERT_TRUE(wait_until([&] { return read_clipboard("UTF8_STRING") == "mine"; }));

    ASSERT_NO_FATAL_FAILURE(correct_holding_control(control, again));
    ++failures;
    ASSERT_TRUE(wait_until(
        [&] {
          return log_count(
                     "keyboard select/delete before correction paste failed: the person's "
                     "modifier keys stayed down") == failures;
        },
        20s))
        << log_text();
    EXPECT_TRUE(wait_until(
        [&] {
          return log_count("correction: keyboard replacement failed → copied pasteboard window") ==
                 failures;
        },
        20s))
        << log_text();
    ASSERT_TRUE(wait_until([&] { return program_shows_window_of_width(300); }, 20s)) << log_text();
    control->release();
    EXPECT_TRUE(wait_until([&] { return read_clipboard("UTF8_STRING") == again; }, 20s));
    ASSERT_NO_FATAL_FAILURE(settle_program_and_window_manager());
    EXPECT_EQ(app->read(), replaced) << "a key of the failed correction reached the field";
    ASSERT_NO_FATAL_FAILURE(type_chord({kEscape}));
    ASSERT_TRUE(wait_until([&] { return !program_shows_window_of_width(300); }, 20s)) << log_text();
  }
}

// A copy without text, an image alone or a list of files from a file manager, comes back after
// a dictation byte for byte, as a copy with text does; and after the next dictation again, which
// finds it on the clipboard as the program gave it back.
TEST_F(X11Paste, AnImageAloneAndAListOfFilesAloneComeBackAfterEachDictation) {
  answer_takes_with({e2e::kSpoken, e2e::kSpoken, e2e::kSpoken, e2e::kSpoken});
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_TRUE(wait_for_log("system-wide keys from XInput2")) << log_text();
  QImage image(6, 4, QImage::Format_RGB32);
  image.fill(qRgb(30, 140, 220));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(image.save(&buffer, "PNG"));
  const struct {
    const char* type;
    std::string bytes;
  } copies[] = {
      {"image/png", std::string(png.constData(), static_cast<std::size_t>(png.size()))},
      {"text/uri-list", "file:///home/person/report.pdf\r\nfile:///home/person/photo%201.jpg\r\n"},
  };
  for (const auto& copy : copies) {
    SCOPED_TRACE(copy.type);
    auto copied = copy_in_another_app(copy.type, copy.bytes);
    auto app = start_app({TQ_TARGET_APP_PATH, "{}"}, "ready");
    ASSERT_NO_FATAL_FAILURE(settle(*app->process));
    for (const std::string& expected :
         {std::string(e2e::kSpoken), e2e::kSpoken + std::string(e2e::kSpoken)}) {
      ASSERT_NO_FATAL_FAILURE(dictate());
      EXPECT_TRUE(wait_until([&] { return app->read() == expected; }, 20s))
          << "received: \"" << app->read() << "\"\n"
          << log_text();
      EXPECT_TRUE(wait_until([&] { return read_clipboard(copy.type) == copy.bytes; }, 20s))
          << "the clipboard offers " << read_clipboard("TARGETS") << "\n"
          << log_text();
      EXPECT_EQ(read_clipboard("TARGETS").find("x-kde-passwordManagerHint"), std::string::npos);
    }
  }
}

// The application dictated into is named as the desktop's menus name it, by its desktop entry
// in the person's or the system's data folders: the one whose StartupWMClass is the window's
// class, else the one named after the class. Its identifier stays the class, which also names it
// while it has no entry.
TEST_F(X11Paste, TheApplicationDictatedIntoIsNamedByItsDesktopEntry) {
  const fs::path system = home_.root() / "system-data";
  launch_env_["XDG_DATA_DIRS"] = system.string() + ":/usr/local/share:/usr/share";
  answer_takes_with({e2e::kSpoken, e2e::kSpoken, e2e::kSpoken, e2e::kSpoken});
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_TRUE(wait_for_log("system-wide keys from XInput2")) << log_text();
  // The application of the take's start message, once the take's own text has landed: the
  // target already ends with the text of the take before, and a target closed before the paste
  // sends the take to the copied card.
  const auto dictated_into = [&](const Target& app) {
    const std::size_t take = stream_.connections().size();
    const std::string before = app.read();
    [&] { ASSERT_NO_FATAL_FAILURE(dictate()); }();
    EXPECT_TRUE(wait_until([&] { return app.read() == before + e2e::kSpoken; }, 20s)) << log_text();
    return start_message(take)
        .value("context", nlohmann::json())
        .value("active_application", nlohmann::json());
  };

  auto qt = start_app({TQ_TARGET_APP_PATH, "{}"}, "ready");
  ASSERT_NO_FATAL_FAILURE(settle(*qt->process));
  const nlohmann::json unnamed = dictated_into(*qt);
  ASSERT_TRUE(unnamed.value("app_identifier", nlohmann::json()).is_string()) << unnamed.dump();
  const std::string qt_class = unnamed["app_identifier"];
  EXPECT_EQ(unnamed.value("app_name", ""), qt_class) << "without an entry the class names it";
  fs::create_directories(home_.home() / ".local/share/applications");
  std::ofstream(home_.home() / ".local/share/applications/org.example.Notes.desktop")
      << "[Desktop Entry]\nType=Application\nName=Example Notes\nName[de]=Notizen\n"
      << "StartupWMClass=" << qt_class << "\nExec=notes\n";
  const nlohmann::json named = dictated_into(*qt);
  EXPECT_EQ(named.value("app_name", ""), "Example Notes") << named.dump();
  EXPECT_EQ(named.value("app_identifier", ""), qt_class) << named.dump();
  qt.reset();

  // Debian's own entry for xterm claims its class too; the person's comes first.
  std::ofstream(home_.home() / ".local/share/applications/org.example.Terminal.desktop")
      << "[Desktop Entry]\nType=Application\nName=Terminal of the test\nStartupWMClass=XTerm\n";
  auto xterm = start_app(app_cases()[2].argv, "");
  ASSERT_NO_FATAL_FAILURE(settle(*xterm->process));
  const nlohmann::json terminal = dictated_into(*xterm);
  EXPECT_EQ(terminal.value("app_name", ""), "Terminal of the test") << terminal.dump();
  EXPECT_EQ(terminal.value("app_identifier", ""), "XTerm") << terminal.dump();
  xterm.reset();

  // No entry claims the GTK target's class; the system's entry file is named after it.
  fs::create_directories(system / "applications");
  std::ofstream(system / "applications/gtk_entry_target.py.desktop")
      << "[Desktop Entry]\nType=Application\nName=Entry of the test\nExec=gtk\n";
  auto gtk = start_app(app_cases()[1].argv, "ready");
  ASSERT_NO_FATAL_FAILURE(settle(*gtk->process));
  const nlohmann::json entry = dictated_into(*gtk);
  EXPECT_EQ(entry.value("app_name", ""), "Entry of the test") << entry.dump();
  EXPECT_EQ(entry.value("app_identifier", ""), "Gtk_entry_target.py") << entry.dump();
}

// While the copied card shows, the program holds the copy key (Super+C, the Command-C of this
// desktop): it copies the card's text again and the application does not see the key. Once
// the card is closed the key reaches the application. xterm's program keeps every byte it reads.
TEST_F(X11Paste, TheCopyKeyIsTheProgramsWhileTheCopiedCardShowsAndTheApplicationsAfter) {
  constexpr unsigned kLeftSuper = 133;
  constexpr unsigned kC = 54;
  answer_takes_with({e2e::kSpoken});
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_TRUE(wait_for_log("system-wide keys from XInput2")) << log_text();
  auto app = start_app(app_cases()[2].argv, "");
  ASSERT_NO_FATAL_FAILURE(settle(*app->process));

  std::unique_ptr<HeldKey> control;
  ASSERT_NO_FATAL_FAILURE(dictate_holding_control(control));
  ASSERT_TRUE(wait_for_log("synthesize ⌘V failed: ")) << log_text();
  control->release();
  ASSERT_TRUE(wait_until([&] { return program_shows_window_of_width(300); }, 20s)) << log_text();
  ASSERT_TRUE(wait_until([&] { return read_clipboard("UTF8_STRING") == e2e::kSpoken; }, 20s));
  // The person copies something else meanwhile; the copy key gives the card's text back.
  auto other = copy_in_another_app("UTF8_STRING", "copied elsewhere");
  ASSERT_NO_FATAL_FAILURE(type_chord({kLeftSuper, kC}));
  EXPECT_TRUE(wait_until([&] { return read_clipboard("UTF8_STRING") == e2e::kSpoken; }, 20s))
      << "the copy key did not copy the card's text\n"
      << log_text();
  ASSERT_NO_FATAL_FAILURE(settle_program_and_window_manager());
  EXPECT_EQ(app->read(), "") << "the copy key reached the application";

  ASSERT_NO_FATAL_FAILURE(type_chord({kEscape}));
  ASSERT_TRUE(wait_until([&] { return !program_shows_window_of_width(300); }, 20s)) << log_text();
  ASSERT_NO_FATAL_FAILURE(settle_program_and_window_manager());
  ASSERT_NO_FATAL_FAILURE(type_chord({kLeftSuper, kC}));
  // The C reaches xterm with Super held. Whether xterm takes Super for Meta (an Escape before
  // the letter) or types the letter alone depends on how it read the display's modifier map at
  // its start, which differs from one start to the next; either way the key was the
  // application's.
  const std::string meta_c = std::string(1, '\x1b') + "c";
  EXPECT_TRUE(wait_until([&] { return app->read() == meta_c || app->read() == "c"; }, 10s))
      << "received: \"" << app->read() << "\"";
}

// A desktop whose applications are read through its accessibility bus.
class X11PasteWithAccessibility : public X11Paste {
 protected:
  void SetUp() override {
    X11Paste::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_THROW(
        a11y_ = std::make_unique<AccessibilityBus>(desktop_->bus(), desktop_->x().display_name()));
  }
};

// The program reads the GTK field it dictates into through AT-SPI: the focus is an editable
// text field, the start message's context names the application and holds the field's text
// before the cursor, and the dictation lands at the cursor.
TEST_F(X11PasteWithAccessibility, TheStartContextHoldsTheGtkFieldAndTheDictationLandsAtItsCursor) {
  const std::string before = "Hello Ana. ";
  const std::string after = "Regards";
  answer_takes_with({e2e::kSpoken});
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_TRUE(wait_for_log("system-wide keys from XInput2")) << log_text();
  auto app = start_app({"/usr/bin/python3", TQ_GTK_ATSPI_TARGET, "{}", before + after,
                        std::to_string(before.size()), "entry"},
                       "ready");
  ASSERT_NO_FATAL_FAILURE(settle(*app->process));
  const std::size_t take = stream_.connections().size();
  ASSERT_NO_FATAL_FAILURE(dictate());
  const auto text = [&] {
    return nlohmann::json::parse(app->read(), nullptr, false).value("text", std::string());
  };
  EXPECT_TRUE(wait_until([&] { return text().starts_with(before + e2e::kSpoken); }, 20s))
      << "received: \"" << text() << "\"\n"
      << log_text();
  EXPECT_TRUE(text().ends_with(after)) << text();
  EXPECT_GE(log_count("→ editable"), 1u) << log_text();

  const nlohmann::json context = start_message(take).value("context", nlohmann::json());
  ASSERT_TRUE(context.is_object()) << start_message(take).dump();
  const nlohmann::json& application = context["active_application"];
  EXPECT_EQ(application.value("app_name", ""), "Gtk_target.py") << context.dump();
  EXPECT_EQ(application.value("app_identifier", ""), "Gtk_target.py") << context.dump();
  EXPECT_EQ(application.value("window_title", ""), "GTK Target") << context.dump();
  const nlohmann::json& point = context["text_insertion_point"];
  EXPECT_EQ(point.value("accessibility_role", ""), "AXTextField") << context.dump() << "\n"
                                                                  << log_text();
  EXPECT_EQ(point["cursor_state"].value("text_before_cursor", ""), before) << context.dump();
  EXPECT_EQ(point["cursor_state"].value("text_after_cursor", ""), after) << context.dump();
  EXPECT_FALSE(context["context_metadata"].value("is_text_capture_blocked_by_blacklist", true))
      << context.dump();
}

// A freshly started window of 20,000 labels, whose accessible objects GTK makes only as it is
// asked, each question answered a second late: the microphone starts at each press whatever the
// reads of the window cost, so each of three takes in a row holds the speech from its press to
// its stop, none is cancelled, and the control channel (the main thread's) answers while the
// takes start. Where the text goes is the focus search's to say, not this test's.
TEST_F(X11PasteWithAccessibility, AWindowOfTwentyThousandLabelsNeitherDelaysNorLosesATake) {
  constexpr int kTakes = 3;
  constexpr auto kSpeaking = 2s;
  answer_takes_with(std::vector<std::string>(kTakes, e2e::kSpoken));
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_TRUE(wait_for_log("system-wide keys from XInput2")) << log_text();
  // GTK lays all 20,000 out before the window shows: on a loaded machine that alone took over two
  // minutes.
  auto app = start_app({"/usr/bin/python3", TQ_GTK_ATSPI_TARGET, "{}", "", "0", "labels", "20000"},
                       "ready", 300s);
  ASSERT_NO_FATAL_FAILURE(settle(*app->process));
  for (int take = 0; take < kTakes; ++take) {
    SCOPED_TRACE("take " + std::to_string(take + 1));
    const std::size_t before = stream_.connections().size();
    const auto delivered = [&] {
      return log_count("result: paste succeeded") + log_count("card: opening severity=Copied");
    };
    const std::size_t out = delivered();
    const std::size_t cards = log_count("card: opening severity=Copied");
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(type_chord({kRightSuper}));
    EXPECT_EQ(ask({{"cmd", "frontmost"}})["ok"], true);
    // The person speaks from the press on, then stops the take, whenever its session started.
    std::this_thread::sleep_until(pressed + kSpeaking);
    ASSERT_NO_FATAL_FAILURE(type_chord({kRightSuper}));
    ASSERT_TRUE(wait_for_audio(before + 1)) << log_text();
    ASSERT_TRUE(wait_for_stop(before)) << log_text();
    std::size_t bytes = 0;
    for (std::size_t size : stream_.connections()[before].binary_sizes()) bytes += size;
    // 16 kHz of 16-bit samples: 32 bytes a millisecond, most of what was spoken at the least.
    const auto spoken = std::chrono::duration_cast<std::chrono::milliseconds>(kSpeaking);
    EXPECT_GE(bytes, static_cast<std::size_t>(spoken.count()) * 32 * 8 / 10) << log_text();
    // The next take starts once this one's text is out, pasted or on the copied card, and the
    // capsule has gone: a press while it still completes this take starts none, as the person
    // sees by the capsule still there.
    EXPECT_TRUE(wait_until([&] { return delivered() > out; }, 60s)) << log_text();
    // A window this busy may not read the text within the paste's horizon: the copied card then
    // holds it until the person closes it.
    if (log_count("card: opening severity=Copied") > cards) {
      ASSERT_NO_FATAL_FAILURE(type_chord({kEscape}));
    }
    EXPECT_TRUE(wait_until([&] { return !program_shows_window_named("Talvo Quorl HUD"); }, 60s))
        << log_text();
  }
  EXPECT_EQ(log_count("sent cancel"), 0u) << log_text();
  // Every press started or stopped a take.
  EXPECT_EQ(log_count("not started: the last take is still"), 0u) << log_text();
}

// Settings that outlast a restart need the sign-in to outlast it too: a keyring on the bus.
class X11PasteAfterARestart : public X11Paste {
 protected:
  X11PasteAfterARestart() : X11Paste({WindowManager::Openbox, true}) {}

  // Restarts the program with hold-to-talk on left Ctrl, as the person would set it in
  // Settings; the correction stays on right Command + right Option.
  void restart_with_hold_on_left_control() { restart_with_hold_on({59}); }

  // The same with the trigger on these Mac key codes.
  void restart_with_hold_on(const std::vector<int>& trigger) {
    stop();
    const fs::path path = home_.data_dir() / "config.json";
    auto text = base::read_file(path);
    ASSERT_TRUE(text.ok());
    auto config = nlohmann::json::parse(text.value());
    config["hold_to_talk"] = true;
    config["trigger"] = {{"keys", trigger}};
    std::ofstream(path) << config.dump();
    ASSERT_NO_FATAL_FAILURE(launch());
    grant_permissions();
    ASSERT_TRUE(wait_for_log("system-wide keys from XInput2")) << log_text();
  }

  // Into the Qt target, the person's clipboard holding "mine": a take held by `trigger` whose
  // text lands, then a correction held by right Command and right Option that replaces it by
  // keys, the clipboard back after each. The program's own keys go out before its clipboard comes
  // back, so a take they started would show once the program has had its turn: there are
  // exactly the two.
  void dictate_then_correct(const std::vector<unsigned>& trigger, const std::string& spoken,
                            const std::string& corrected) {
    auto copied = copy_in_another_app("UTF8_STRING", "mine");
    auto app = start_app({TQ_TARGET_APP_PATH, "{}"}, "ready");
    ASSERT_NO_FATAL_FAILURE(settle(*app->process));
    const std::size_t takes = stream_.connections().size();

    ASSERT_NO_FATAL_FAILURE(hold_for_a_take(trigger));
    ASSERT_TRUE(wait_until([&] { return app->read() == spoken; }, 20s))
        << "received: \"" << app->read() << "\"\n"
        << log_text();
    ASSERT_TRUE(wait_until([&] { return read_clipboard("UTF8_STRING") == "mine"; }));
    EXPECT_EQ(stream_.connections().size(), takes + 1);

    ASSERT_NO_FATAL_FAILURE(hold_for_a_take({kRightSuper, kRightAlt}));
    EXPECT_TRUE(wait_until([&] { return app->read() == corrected; }, 20s))
        << "received: \"" << app->read() << "\"\n"
        << log_text();
    ASSERT_TRUE(wait_until([&] { return read_clipboard("UTF8_STRING") == "mine"; }));
    ASSERT_NO_FATAL_FAILURE(settle_program_and_window_manager());
    EXPECT_EQ(stream_.connections().size(), takes + 2) << log_text();
    EXPECT_EQ(app->read(), corrected);
  }

  // Holds `keys` (typed through XTest as a person's keyboard) for one take, then lets go.
  void hold_for_a_take(const std::vector<unsigned>& keys) {
    const std::size_t before = stream_.connections().size();
    std::vector<std::unique_ptr<HeldKey>> held;
    for (unsigned k : keys) {
      held.push_back(std::make_unique<HeldKey>(desktop_->x().display_name(), k));
    }
    ASSERT_TRUE(wait_for_audio(before + 1)) << log_text();
    while (!held.empty()) held.pop_back();
    ASSERT_TRUE(wait_for_stop(before)) << log_text();
  }
};

// With hold-to-talk on left Ctrl, the program's own Ctrl+V and the Shift+Left of a correction
// are typed through XTest as the test's keys are, yet never start or stop a take; the same Ctrl
// held by the test does.
TEST_F(X11PasteAfterARestart, TheProgramsOwnCtrlAndShiftNeverStartATakeWhileThePersonsDo) {
  const std::string spoken = e2e::kSpoken;
  const std::string corrected = "Please send the annual report to the design team by Monday.";
  answer_takes_with({spoken, corrected});
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_NO_FATAL_FAILURE(restart_with_hold_on_left_control());
  ASSERT_NO_FATAL_FAILURE(dictate_then_correct({kLeftControl}, spoken, corrected));
}

// The same with the trigger on a chord of left Ctrl and left Shift: the correction's Shift+Left
// and the paste's Ctrl+V, and in a terminal that pastes by Ctrl+Shift+V the program's own chord
// of both, never start or stop a take, while the test holding the same keys does.
TEST_F(X11PasteAfterARestart, TheProgramsOwnKeysNeverStartATakeOfAChordWithLeftShift) {
  constexpr unsigned kLeftShift = 50;
  const std::string spoken = e2e::kSpoken;
  const std::string corrected = "Please send the annual report to the design team by Monday.";
  answer_takes_with({spoken, corrected, spoken});
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_NO_FATAL_FAILURE(restart_with_hold_on({59, 56}));
  const std::size_t takes = stream_.connections().size();
  ASSERT_NO_FATAL_FAILURE(dictate_then_correct({kLeftControl, kLeftShift}, spoken, corrected));

  // The Qt target under the name of a terminal that pastes by Ctrl+Shift+V (its window class
  // is its program's name): the program types exactly the trigger's chord there. The field does
  // not take that chord for a paste, so the paste waits its horizon.
  const fs::path terminal = home_.root() / "kitty";
  fs::create_symlink(TQ_TARGET_APP_PATH, terminal);
  auto kitty = start_app({terminal.string(), "{}"}, "ready");
  ASSERT_NO_FATAL_FAILURE(settle(*kitty->process));
  const std::size_t before = log_count("paste not consumed within horizon");
  ASSERT_NO_FATAL_FAILURE(hold_for_a_take({kLeftControl, kLeftShift}));
  ASSERT_TRUE(
      wait_until([&] { return log_count("paste not consumed within horizon") == before + 1; }, 20s))
      << log_text();
  ASSERT_NO_FATAL_FAILURE(settle_program_and_window_manager());
  EXPECT_EQ(stream_.connections().size(), takes + 3) << log_text();
  EXPECT_GE(log_count("bundle_id=Some(\"kitty\")"), 1u) << "not taken for that terminal";
}

// Escape during a take cancels it and is taken away from the application (the program grabs it
// for as long as the take holds it); after the take the same Escape reaches the application.
// xterm's program keeps every byte it reads, an Escape as 0x1b.
TEST_F(X11Paste, EscapeDuringATakeCancelsItAndDoesNotReachTheApplication) {
  answer_takes_with({e2e::kSpoken});
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_TRUE(wait_for_log("system-wide keys from XInput2")) << log_text();
  auto app = start_app(app_cases()[2].argv, "");
  ASSERT_NO_FATAL_FAILURE(settle(*app->process));
  const std::size_t before = stream_.connections().size();
  ASSERT_NO_FATAL_FAILURE(type_chord({kRightSuper}));
  ASSERT_TRUE(wait_for_audio(before + 1)) << log_text();
  ASSERT_NO_FATAL_FAILURE(type_chord({kEscape}));
  ASSERT_TRUE(wait_for_log("sent cancel")) << log_text();
  // The cancelled take's session is gone; once the program has had its turn, nothing of it
  // can be typed any more.
  ASSERT_NO_FATAL_FAILURE(settle_program_and_window_manager());
  EXPECT_EQ(app->read(), "");
  ASSERT_NO_FATAL_FAILURE(type_chord({kEscape}));
  EXPECT_TRUE(wait_until([&] { return app->read() == "\x1b"; }, 10s))
      << "received: \"" << app->read() << "\"";
}

// The program's resident memory, in bytes; 0 when it cannot be read.
std::size_t resident_bytes(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

struct BadOwner {
  const char* name;
  std::vector<std::string> args;
  // What the backup logs as left out.
  const char* left_out;
  // A format that answered and comes back after the paste, with its bytes; none when nothing
  // answered in time.
  std::string format_back;
  std::string bytes_back;
};

// Another application holds the person's clipboard and serves it badly: it never answers, it
// offers fifty formats of its own that never come, it answers three seconds late, it dies in the
// middle of a transfer, it offers 200 MB. The backup is read off the main thread within its
// budget: each take lands, the control channel answers while it is read, what did not come (or
// is too large) is left out with a log line, what answered comes back, and the memory the read
// took goes back once the take is over.
TEST_F(X11Paste, AClipboardOwnerThatServesBadlyHoldsUpNeitherTheProgramNorThePaste) {
  const std::string mine = "the person's own copied words";
  const std::string html = "<b>the person's own</b>";
  const std::vector<BadOwner> owners = {
      {"never answers", {"silent"}, "CLIPBOARD every format: the owner did not list them", "", ""},
      {"fifty formats",
       {"many", "50", mine},
       "application/x-made-up-49: did not come within",
       "UTF8_STRING",
       mine},
      {"answers late", {"late", "3000", mine}, "UTF8_STRING: did not come within", "", ""},
      {"dies mid-transfer", {"dies", mine}, "UTF8_STRING: did not come within", "", ""},
      {"200 MB",
       {"large", std::to_string(200u << 20), html},
       "UTF8_STRING: larger than 16 MiB",
       "text/html",
       html},
  };
  answer_takes_with(std::vector<std::string>(owners.size() + 1, e2e::kSpoken));
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_TRUE(wait_for_log("system-wide keys from XInput2")) << log_text();
  {
    // A first take, so that what every take holds (the microphone, the session) is in place.
    auto app = start_app(app_cases()[0].argv, app_cases()[0].ready);
    ASSERT_NO_FATAL_FAILURE(settle(*app->process));
    ASSERT_NO_FATAL_FAILURE(dictate());
    ASSERT_TRUE(wait_until([&] { return app->read() == e2e::kSpoken; }, 20s)) << log_text();
  }
  const std::size_t rest = resident_bytes(program_->pid());
  ASSERT_GT(rest, 0u);
  for (const BadOwner& owner : owners) {
    SCOPED_TRACE(owner.name);
    ChildProcess holder(TQ_CLIPBOARD_OWNER_PATH, target_env(), owner.args);
    ASSERT_TRUE(holder.wait_for_output("ready", 10s)) << holder.output();
    auto app = start_app(app_cases()[0].argv, app_cases()[0].ready);
    ASSERT_NO_FATAL_FAILURE(settle(*app->process));
    const std::size_t logged = log_count(owner.left_out);
    ASSERT_NO_FATAL_FAILURE(dictate());
    // The control channel is the main thread's: it answers while the backup is read.
    EXPECT_EQ(ask({{"cmd", "frontmost"}})["ok"], true);
    EXPECT_TRUE(wait_until([&] { return app->read() == e2e::kSpoken; }, 20s))
        << "received: \"" << app->read() << "\"\n"
        << log_text();
    EXPECT_TRUE(wait_until([&] { return log_count(owner.left_out) > logged; }, 20s)) << log_text();
    EXPECT_EQ(ask({{"cmd", "frontmost"}})["ok"], true);
    if (!owner.format_back.empty()) {
      EXPECT_TRUE(
          wait_until([&] { return read_clipboard(owner.format_back) == owner.bytes_back; }, 20s))
          << "the clipboard holds \"" << read_clipboard(owner.format_back) << "\"\n"
          << log_text();
    }
    if (kResidentSizeComesBack) {
      EXPECT_TRUE(
          wait_until([&] { return resident_bytes(program_->pid()) <= rest + (20u << 20); }, 20s))
          << "resident " << resident_bytes(program_->pid()) << " bytes, at rest " << rest;
    }
  }
}

}  // namespace
}  // namespace tq::test
