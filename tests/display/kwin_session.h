#pragma once
// A KDE Plasma compositor of the test's own: KWin on its virtual backend with XWayland, a
// runtime folder and a private session bus. KWin and its clients run as the test's own user:
// KWin trusts a client by the program its process runs (/proc/PID/exe), which it reads only of
// a process of its own user. Debian's kwin_wayland carries a file capability that these machines
// refuse to execute, so a copy of it runs, still named kwin_wayland. Its output goes to a file in
// the session's folder. Every wait has a real-time limit.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace tq::test {

struct KwinOptions {
  // KWin offers its restricted protocols to every client (KWIN_WAYLAND_NO_PERMISSION_CHECKS).
  bool no_permission_checks = true;
  // Desktop entries (file name, content) in the session's own applications folder before KWin
  // starts, where it looks for the entry of a client's program.
  std::map<std::string, std::string> desktop_entries;
  // The person's keyboard layouts, as KDE's keyboard settings list them ("de", "ru,us"); KWin's
  // default (us) when empty.
  std::string layouts;
  // An accessibility bus on the session's bus (at-spi2-core's launcher), which the applications
  // started with `accessible` join.
  bool accessibility_bus = false;
};

class KwinSession {
 public:
  // Everything of the session lives under `dir`. The reason in `error` when it would not start
  // (kwin_wayland missing, or it did not come up).
  static std::unique_ptr<KwinSession> start(const std::filesystem::path& dir,
                                            const KwinOptions& options, std::string* error);
  ~KwinSession();
  KwinSession(const KwinSession&) = delete;
  KwinSession& operator=(const KwinSession&) = delete;

  // What a client of the session needs: XDG_RUNTIME_DIR, WAYLAND_DISPLAY, the session bus, HOME,
  // XDG_DATA_HOME, PATH.
  std::map<std::string, std::string> env() const;
  const std::filesystem::path& dir() const { return dir_; }
  // What KWin wrote so far.
  std::string log() const;

  // `command` with env() and `more`.
  std::unique_ptr<ChildProcess> run(const std::vector<std::string>& command,
                                    const std::map<std::string, std::string>& more = {}) const;
  // Runs `command` to its end; what it wrote, none when it failed or did not end within the
  // limit.
  std::optional<std::string> output_of(const std::vector<std::string>& command,
                                       const std::map<std::string, std::string>& more = {}) const;

  // A GTK 3 entry on Wayland (tests/display/gtk_entry_target.py) that keeps its text in `file`,
  // shown and focused, on the accessibility bus with `accessible`; none when it did not come up.
  std::unique_ptr<ChildProcess> start_gtk_entry(const std::filesystem::path& file,
                                                bool accessible = false) const;

 private:
  KwinSession() = default;
  std::filesystem::path dir_;
  std::filesystem::path runtime_;
  std::unique_ptr<ChildProcess> bus_;
  std::string bus_address_;
  std::unique_ptr<ChildProcess> accessibility_;
  std::unique_ptr<ChildProcess> kwin_;
};

}  // namespace tq::test
