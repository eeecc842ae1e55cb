#pragma once
// GNOME's compositor for a test: mutter on its headless backend with one virtual monitor, on a
// private session bus and accessibility bus of the test's own, XWayland on (its display read
// from the command mutter starts, its authority from mutter's file in the runtime folder). The
// test's own process is a client of it as the program is. Every wait has a real-time limit.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accessibility_bus.h"
#include "support/private_keyring.h"
#include "support/process.h"

namespace tq::test {

class MutterSession {
 public:
  // Everything of the session lives under `dir`. The reason in `error` when it would not start
  // (mutter not installed, or it did not come up).
  static std::unique_ptr<MutterSession> start(const std::filesystem::path& dir, std::string* error);
  ~MutterSession();
  MutterSession(const MutterSession&) = delete;
  MutterSession& operator=(const MutterSession&) = delete;

  // What a client of the session needs: XDG_RUNTIME_DIR, WAYLAND_DISPLAY, DISPLAY, XAUTHORITY,
  // the session bus, HOME, PATH.
  std::map<std::string, std::string> env() const;
  const std::filesystem::path& dir() const { return dir_; }
  // The compositor's socket by its whole path, for a client with a runtime folder of its own.
  std::filesystem::path socket() const { return runtime_ / wayland_display_; }
  const PrivateSessionBus& bus() const { return *bus_; }

  // `command` with env() and `more`.
  std::unique_ptr<ChildProcess> run(const std::vector<std::string>& command,
                                    const std::map<std::string, std::string>& more = {}) const;

  // A GTK 3 entry on Wayland (gtk_entry_target.py) that keeps its text in `file`, shown and
  // focused (its frame ACTIVE on the accessibility bus); none when it did not come up.
  std::unique_ptr<ChildProcess> start_gtk_entry(const std::filesystem::path& file) const;
  // The WM_CLASS line of XWayland's active window; empty when a native window is in front.
  std::string x_active_class() const;
  // Whether an application of process `pid` shows a frame in the state ACTIVE on the bus.
  bool frame_active(pid_t pid) const;

 private:
  MutterSession() = default;
  std::filesystem::path dir_;
  std::filesystem::path runtime_;
  std::string wayland_display_;
  std::string x_display_;
  std::filesystem::path xauthority_;
  std::string accessibility_address_;
  std::unique_ptr<PrivateSessionBus> bus_;
  std::unique_ptr<AccessibilityBus> accessibility_;
  std::unique_ptr<ChildProcess> mutter_;
};

}  // namespace tq::test
