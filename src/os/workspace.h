#pragma once
// Facts about the running applications (the frontmost one, any one by process id), this
// process's own id and executable, and the screens' visible frames, as NSWorkspace,
// NSRunningApplication and NSScreen report them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/app.h"

namespace tq::os {

struct RunningApplication {
  int pid = 0;
  std::optional<std::string> bundle_identifier;
  std::optional<std::string> localized_name;
  ActivationPolicy activation_policy = ActivationPolicy::Regular;
  // The application's window in front, where the desktop tells its windows apart by a number of
  // its own (never given to another window in the run); 0 where it does not. What names the
  // window where its process is unknown.
  std::uint64_t window = 0;
};

// Screen coordinates as AppKit has them: points, origin at the bottom left of the first
// screen, y growing upwards.
struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The running applications, this process, and the screens.
struct WorkspacePart {
  std::optional<RunningApplication> (*frontmost_application)();
  std::optional<RunningApplication> (*running_application)(int pid);
  int (*own_pid)();
  base::Result<std::filesystem::path, std::string> (*executable_path)();
  // The visible frame (without menu bar and Dock) of the main screen (the one with the key
  // window), else of the first screen; none without a screen.
  std::optional<ScreenRect> (*main_screen_visible_frame)();
  // Whether the application the desktop names `identifier` is a terminal emulator by the desktop's
  // own names for them (an X11 window class). False where it names its applications as a Mac
  // does: the program's own table knows those.
  bool (*is_terminal)(std::string_view identifier);
};

}  // namespace tq::os
