#pragma once
// The program on a real desktop whose applications are read through its accessibility bus, as a
// person at the keyboard meets it: takes started by the trigger typed through XTest, text typed
// into the focused application, the GTK 3 target and the Qt target with their Accessibility on,
// and what the program shows and puts on the clipboard read back from the display.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "accessibility_bus.h"
#include "real_desktop.h"
#include "support/process.h"

namespace tq::test {

// X key codes of the trigger keys.
inline constexpr unsigned kRightSuperKey = 134;  // the default trigger, right Command
inline constexpr unsigned kRightAltKey = 108;    // with right Command, the correction

// An application of the desktop that keeps what its field holds in a file.
struct DesktopApp {
  std::unique_ptr<ChildProcess> process;
  std::filesystem::path received;
  // The GTK target writes JSON (text, selection in characters); the others the text alone.
  bool json = false;

  pid_t pid() const { return process->pid(); }
  // The field's text now.
  std::string text() const;
  // The GTK target's whole report; null for the others.
  nlohmann::json report() const;
  ~DesktopApp();
};

class AccessibleDesktopTest : public RealDesktopTest {
 public:
  // The targets are public so that a test's table of cases can start them.

  // What the applications of the desktop run with: the test's home, the display, the bus and
  // their toolkits' Accessibility switched on.
  std::map<std::string, std::string> app_env() const;

  // The GTK target (tests/display/gtk_target.py) with `text` in its field, the caret at
  // character `caret`, in `mode`; waits until it is ready and has the focus.
  std::unique_ptr<DesktopApp> start_gtk(const std::string& text, std::size_t caret,
                                        const std::string& mode = "entry");
  // The Qt target with `text` in its field and the caret at UTF-16 position `caret`, else at its
  // end; waits as above.
  std::unique_ptr<DesktopApp> start_qt(const std::string& text,
                                       std::optional<std::size_t> caret = std::nullopt);
  // Any program by its command line, "{}" standing for the file it keeps what it receives in;
  // waits until that file exists and its window has the focus, `appear` at most for each.
  std::unique_ptr<DesktopApp> start_app(
      std::vector<std::string> argv, const std::string& ready,
      std::map<std::string, std::string> extra_env = {},
      std::chrono::milliseconds appear = std::chrono::seconds(30));

 protected:
  void SetUp() override;

  // Types the chord `keycodes` into the display as one more client: down in order, up in
  // reverse.
  void type_chord(const std::vector<unsigned>& keycodes);
  // Types `text` (printable ASCII) key by key in the display's layout, Shift where it needs it.
  void type_text(const std::string& text);
  // One take by the default trigger, held until `heard` says so (as a person speaks on until the
  // program has what it reads during the take), within a real-time limit.
  void dictate_until(const std::function<bool()>& heard);

  // The clipboard's text as another client reads it.
  std::string read_clipboard();
  // The person copies `text` in another application, which keeps the clipboard until another
  // client takes it.
  std::unique_ptr<ChildProcess> copy_in_another_app(const std::string& text);

  // The size of each mapped window of the program's own, top-level or under a frame.
  std::vector<std::pair<int, int>> program_window_sizes();
  bool program_shows_window(int width, std::optional<int> height = std::nullopt);

  // The process whose top-level window has the keyboard focus, by its _NET_WM_PID; 0 when none.
  int focused_pid();
  // The process of the window manager's active window; 0 when none.
  int active_window_pid();

 private:
  std::unique_ptr<AccessibilityBus> a11y_;
  int apps_ = 0;
};

}  // namespace tq::test
