#pragma once
// A real desktop of a test's own, for the program as a person on a Linux desktop meets it: an X
// display with a window manager, a private session bus (with a Secret Service when asked), Qt's
// xcb platform for every program on it, and the other applications a test starts there and
// reads back. RealDesktopTest adds the program: its own HOME, TMPDIR and XDG_RUNTIME_DIR, the
// development server's recognition and API on loopback, the speech fixture as its microphone,
// signed in and onboarded through its browser sign-in. Every wait has a real-time limit.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/private_keyring.h"
#include "support/process.h"
#include "x_session.h"

namespace tq::test {

struct RealDesktopOptions {
  WindowManager manager = WindowManager::Openbox;
  // GNOME Keyring's Secret Service on the private bus.
  bool secret_service = false;
  // Given to the X server besides its own (XSession::start).
  std::vector<std::string> server_options;
};

// Another application of the desktop (tests/display/target_app.cpp): one window with a text
// field, on the display and the bus of the desktop that started it.
class TargetApp {
 public:
  TargetApp(std::unique_ptr<ChildProcess> process, std::filesystem::path received);
  ~TargetApp();
  TargetApp(const TargetApp&) = delete;
  TargetApp& operator=(const TargetApp&) = delete;

  // Everything its field holds now.
  std::string received() const;
  pid_t pid() const { return process_->pid(); }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::filesystem::path received_;
};

class RealDesktop {
 public:
  // Everything of the desktop lives under `dir`, a folder of the test's own. The reason in
  // `error` when a part would not start.
  static std::unique_ptr<RealDesktop> start(const std::filesystem::path& dir,
                                            const RealDesktopOptions& options, std::string* error);
  ~RealDesktop();
  RealDesktop(const RealDesktop&) = delete;
  RealDesktop& operator=(const RealDesktop&) = delete;

  // What a program needs in its environment to run on this desktop: DISPLAY, the private
  // session bus, and Qt's xcb platform.
  std::map<std::string, std::string> env() const;
  const XSession& x() const { return *x_; }
  // The display's server ends (XSession::end_server).
  void end_display() { x_->end_server(); }
  const PrivateSessionBus& bus() const { return *bus_; }
  const PrivateKeyring* keyring() const { return keyring_.get(); }

  // Starts a target application with `base` (the test's HOME and folders) and env(), and waits
  // until its window is shown; none, with the reason in `error`, when it does not come up.
  std::unique_ptr<TargetApp> start_target(std::map<std::string, std::string> base,
                                          std::string* error);

 private:
  RealDesktop() = default;
  std::filesystem::path dir_;
  std::unique_ptr<XSession> x_;
  std::unique_ptr<PrivateSessionBus> bus_;
  std::unique_ptr<PrivateKeyring> keyring_;
  int targets_ = 0;
};

// The end-to-end road (e2e::E2eTest) on a real desktop: the program is started with env(), so
// it shows its windows on the display and talks on the private bus.
class RealDesktopTest : public e2e::E2eTest {
 protected:
  explicit RealDesktopTest(RealDesktopOptions options = {}) : options_(options) {}
  void SetUp() override;

  // The environment the program and the target applications share: its HOME and folders.
  std::map<std::string, std::string> home_env() const;
  // The program started, signed in and onboarded (e2e::E2eTest's), and done with its start-up's
  // own work: the first take then reads the desktop on a program that is not loading its
  // dictionaries meanwhile, which in a sanitized build takes half a minute of its processor time.
  void launch_and_onboard();
  // A target application on the display; none (and the test failed) when it does not come up.
  TargetApp* start_target();
  // The takes from now on are recognised as these texts in order, the development server's way.
  void answer_takes_with(std::vector<std::string> transcripts);
  // One take by `trigger` (X key codes; 134 is right Super, the default trigger's right Command)
  // typed into the display: started, heard, stopped.
  void dictate(const std::vector<unsigned>& trigger = {134});

  RealDesktopOptions options_;
  std::unique_ptr<RealDesktop> desktop_;
  std::vector<std::unique_ptr<TargetApp>> targets_;
};

}  // namespace tq::test
