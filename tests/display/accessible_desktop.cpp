/*
 * Drives a real X desktop for tests: it starts applications with accessibility on, types keys
 * through XTest, runs dictation takes, and reads back fields, clipboard and windows. SetUp brings
 * up the desktop first and then the accessibility bus on it, and every other helper relies on that
 * order. Applications report what they received through files under the test's home, which the
 * DesktopApp methods read afresh at each call. Key presses and window queries go straight to the X
 * display, so tests wait on conditions instead of assuming an effect is immediate.
 */
#include "accessible_desktop.h"

#include <signal.h>

#include <cstdio>
#include <fstream>

#include "base/files.h"
#include "e2e/e2e_fixture.h"
#include "x_front.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tq::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An X key code, as XTest presses physical keys and not symbols.
constexpr unsigned kLeftShiftKey = 50;

// The children of `window`, bottom first.
std::vector<Window> children_of(Display* d, Window window) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  std::vector<Window> out;
  // A failed query, as for a window that has just closed, gives an empty list like a window
  // without children.
  if (!XQueryTree(d, window, &root, &parent, &children, &n)) return out;
  out.assign(children, children + n);
  // Xlib allocates the list and leaves it null when there are no children.
  if (children) XFree(children);
  return out;
}

}  // namespace

std::string DesktopApp::text() const {
  auto content = base::read_file(received);
  if (!content) return {};
  if (!json) return content.value();
  return nlohmann::json::parse(content.value(), nullptr, false).value("text", std::string());
}

nlohmann::json DesktopApp::report() const {
  auto content = base::read_file(received);
  if (!json || !content) return nlohmann::json();
  // With exceptions off, a file caught half written gives a discarded value instead of throwing.
  return nlohmann::json::parse(content.value(), nullptr, false);
}

DesktopApp::~DesktopApp() {
  if (!process) return;
  // A stopped application would never see the SIGTERM.
  process->send_signal(SIGCONT);
  process->send_signal(SIGTERM);
  (void)process->wait_exit(5s);
}

void AccessibleDesktopTest::SetUp() {
  RealDesktopTest::SetUp();
  // A fatal failure in the base SetUp only returns from that function, so without this check the
  // next line would use a desktop that may not exist.
  if (HasFatalFailure()) return;
  ASSERT_NO_THROW(
      a11y_ = std::make_unique<AccessibilityBus>(desktop_->bus(), desktop_->x().display_name()));
}

std::map<std::string, std::string> AccessibleDesktopTest::app_env() const {
  auto env = home_env();
  // Later maps win: the desktop's values replace the home's, and the accessibility settings
  // replace both.
  for (const auto& [name, value] : desktop_->env()) env[name] = value;
  for (const auto& [name, value] : AccessibilityBus::env()) env[name] = value;
  return env;
}

std::unique_ptr<DesktopApp> AccessibleDesktopTest::start_app(
    std::vector<std::string> argv, const std::string& ready,
    std::map<std::string, std::string> extra_env, std::chrono::milliseconds appear) {
  auto app = std::make_unique<DesktopApp>();
  // The counter is shared with copy_in_another_app, so a start followed by a copy gives app-1.txt
  // and copied-2.
  app->received = home_.root() / ("app-" + std::to_string(++apps_) + ".txt");
  auto env = app_env();
  for (auto& [name, value] : extra_env) env[name] = value;
  app->process = start_keeping_in(std::move(argv), app->received.string(), env);
  if (!ready.empty()) {
    // EXPECT, because gtest's ASSERT cannot be used in a function that returns a value. After a
    // failure the caller still gets the application.
    EXPECT_TRUE(app->process->wait_for_output(ready, appear)) << app->process->output();
  }
  EXPECT_TRUE(wait_until([&] { return fs::exists(app->received); }, appear));
  // A window manager gives a new window the focus a moment after it maps.
  const int pid = app->pid();
  EXPECT_TRUE(
      wait_until([&] { return active_window_pid() == pid && focused_pid() == pid; }, appear))
      << "the application's window never came to the front";
  return app;
}

std::unique_ptr<DesktopApp> AccessibleDesktopTest::start_gtk(const std::string& text,
                                                             std::size_t caret,
                                                             const std::string& mode) {
  auto app = start_app(
      {"/usr/bin/python3", TQ_GTK_ATSPI_TARGET, "{}", text, std::to_string(caret), mode}, "ready");
  app->json = true;
  return app;
}

std::unique_ptr<DesktopApp> AccessibleDesktopTest::start_qt(const std::string& text,
                                                            std::optional<std::size_t> caret) {
  std::map<std::string, std::string> env = {{"TQ_TARGET_TEXT", text}};
  // Left unset without a caret, which the target takes as the end of the text.
  if (caret) env["TQ_TARGET_CARET"] = std::to_string(*caret);
  return start_app({TQ_TARGET_APP_PATH, "{}"}, "ready", std::move(env));
}

void AccessibleDesktopTest::type_chord(const std::vector<unsigned>& keycodes) {
  ASSERT_TRUE(test::type_chord(desktop_->x().display_name(), keycodes));
}

void AccessibleDesktopTest::type_text(const std::string& text) {
  Display* typist = XOpenDisplay(desktop_->x().display_name().c_str());
  ASSERT_NE(typist, nullptr);
  for (char c : text) {
    const char name[2] = {c, 0};
    // XStringToKeysym knows letters and digits by the character itself but punctuation by name,
    // such as "period", so these four are mapped by hand.
    KeySym symbol = c == ' '    ? XK_space
                    : c == '.'  ? XK_period
                    : c == ','  ? XK_comma
                    : c == '\'' ? XK_apostrophe
                                : XStringToKeysym(name);
    const KeyCode code = XKeysymToKeycode(typist, symbol);
    ASSERT_NE(code, 0) << "no key types '" << c << "'";
    // The symbol's place in the key's list says whether Shift is needed for it.
    const bool shift = XkbKeycodeToKeysym(typist, code, 0, 0) != symbol;
    // For 'a' the unshifted symbol is 'a' itself, so no Shift; for 'A' it is still 'a', which
    // differs, so Shift goes down first.
    if (shift) XTestFakeKeyEvent(typist, kLeftShiftKey, True, 0);
    XTestFakeKeyEvent(typist, code, True, 0);
    XTestFakeKeyEvent(typist, code, False, 0);
    if (shift) XTestFakeKeyEvent(typist, kLeftShiftKey, False, 0);
  }
  // XTest events wait in the client's buffer; this sends them and returns once the server has
  // processed them all.
  XSync(typist, False);
  XCloseDisplay(typist);
}

void AccessibleDesktopTest::dictate_until(const std::function<bool()>& heard) {
  // Counted before the trigger, so that only a new connection satisfies the wait: with two earlier
  // takes it waits for a third.
  const std::size_t before = stream_.connections().size();
  ASSERT_NO_FATAL_FAILURE(type_chord({kRightSuperKey}));
  ASSERT_TRUE(wait_for_audio(before + 1)) << "the take did not stream the microphone\n"
                                          << log_text();
  // Kept and asserted last, so that the take is ended even when the condition never came true.
  const bool held = wait_until(heard, std::chrono::seconds(20));
  // The same chord again ends the take; the trigger works as a toggle here, not as a key held
  // down.
  ASSERT_NO_FATAL_FAILURE(type_chord({kRightSuperKey}));
  ASSERT_TRUE(wait_for_stop(before)) << "the take was not stopped\n" << log_text();
  ASSERT_TRUE(held) << "the take never had what it was held for\n" << log_text();
}

std::string AccessibleDesktopTest::read_clipboard() {
  return test::read_clipboard(desktop_->x().display_name(), "UTF8_STRING");
}

std::unique_ptr<ChildProcess> AccessibleDesktopTest::copy_in_another_app(const std::string& text) {
  const fs::path file = home_.root() / ("copied-" + std::to_string(++apps_));
  // The temporary stream closes at the end of this statement, so the file is complete before xclip
  // opens it.
  std::ofstream(file, std::ios::binary) << text;
  // With -quiet xclip stays in the foreground, so this child itself owns the selection and serves
  // it to other clients.
  auto process =
      std::make_unique<ChildProcess>("/usr/bin/xclip", app_env(),
                                     std::vector<std::string>{"-quiet", "-selection", "clipboard",
                                                              "-t", "UTF8_STRING", file.string()});
  EXPECT_TRUE(wait_until([&] { return read_clipboard() == text; }, 10s))
      << "the other application's copy did not reach the clipboard";
  return process;
}

std::vector<std::pair<int, int>> AccessibleDesktopTest::program_window_sizes() {
  std::vector<std::pair<int, int>> sizes;
  Display* d = open_forgiving_display(desktop_->x().display_name());
  if (!d) return sizes;
  // A managed window sits in its frame; an unmanaged one (a panel) right under the root.
  for (Window top : children_of(d, DefaultRootWindow(d))) {
    std::vector<Window> candidates = children_of(d, top);
    // Only the top-level window and its direct children are looked at; anything nested deeper is
    // not counted.
    candidates.push_back(top);
    for (Window w : candidates) {
      if (window_cardinal(d, w, "_NET_WM_PID") != program_->pid()) continue;
      XWindowAttributes attributes{};
      // A window can close after the tree was read, and is then skipped. IsViewable also requires
      // every ancestor to be mapped, so a window inside a hidden frame does not count.
      if (!XGetWindowAttributes(d, w, &attributes) || attributes.map_state != IsViewable) continue;
      sizes.emplace_back(attributes.width, attributes.height);
    }
  }
  XCloseDisplay(d);
  return sizes;
}

bool AccessibleDesktopTest::program_shows_window(int width, std::optional<int> height) {
  for (auto [w, h] : program_window_sizes()) {
    // Without a height any height matches: width 400 alone accepts both 400x80 and 400x300.
    if (w == width && (!height || h == *height)) return true;
  }
  return false;
}

int AccessibleDesktopTest::focused_pid() {
  return front_pids(desktop_->x().display_name()).focused;
}

int AccessibleDesktopTest::active_window_pid() {
  return front_pids(desktop_->x().display_name()).active;
}

}  // namespace tq::test
