#pragma once
// A Wayland desktop of the test's own: sway on its headless backend (no devices, the pixman
// renderer), as the machine's "nobody" (sway refuses to run as root), with a runtime folder and a
// private session bus of that user's, and the applications a test starts there as that user too.
// Every wait has a real-time limit.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace tq::test {

struct SwayOptions {
  // XWayland for X11 clients (it starts with the first of them).
  bool xwayland = false;
  // More lines for sway's configuration.
  std::string config;
  // The accessibility bus on the session bus (at-spi2-core's launcher), and the applications
  // joining it.
  bool accessibility = false;
};

class SwaySession {
 public:
  // Everything of the session lives under `dir`, which is made the other user's. The reason in
  // `error` when it would not start (sway, setpriv or "nobody" missing).
  static std::unique_ptr<SwaySession> start(const std::filesystem::path& dir,
                                            const SwayOptions& options, std::string* error);
  ~SwaySession();
  SwaySession(const SwaySession&) = delete;
  SwaySession& operator=(const SwaySession&) = delete;

  // What a client of the session needs: XDG_RUNTIME_DIR, WAYLAND_DISPLAY, the session bus, HOME,
  // PATH.
  std::map<std::string, std::string> env() const;
  // The compositor's socket, by its whole path: a client of another user reaches it so.
  const std::filesystem::path& socket() const { return socket_; }
  const std::filesystem::path& dir() const { return dir_; }

  // `command` as the session's user with env() and `more`.
  std::unique_ptr<ChildProcess> run(const std::vector<std::string>& command,
                                    const std::map<std::string, std::string>& more = {}) const;
  // Runs `command` to its end as the session's user; what it wrote, none when it failed or did
  // not end within the limit.
  std::optional<std::string> output_of(const std::vector<std::string>& command,
                                       const std::map<std::string, std::string>& more = {}) const;

  // A GTK 3 entry on Wayland (tests/display/gtk_entry_target.py) that keeps its text in `file`,
  // shown and focused; none when it did not come up. With `program`, that is its app_id and its
  // name on the accessibility bus; `on_bus` false keeps it off the bus of an accessible session.
  std::unique_ptr<ChildProcess> start_gtk_entry(const std::filesystem::path& file,
                                                const std::string& program = {},
                                                bool on_bus = true) const;

 private:
  SwaySession() = default;
  std::filesystem::path dir_;
  std::filesystem::path runtime_;
  std::filesystem::path socket_;
  std::unique_ptr<ChildProcess> bus_;
  std::string bus_address_;
  std::unique_ptr<ChildProcess> sway_;
  std::unique_ptr<ChildProcess> accessibility_;
  bool accessible_ = false;
};

// The text `file` holds now; empty when there is none.
std::string file_text(const std::filesystem::path& file);

}  // namespace tq::test
