#pragma once
// The control channel: a Unix socket in the user's private runtime folder through which a script
// or a test stands in for the operating system and for the person at the desktop. The
// development desktop always has it, answered by the simulation (os/linux/dev_commands.cpp); a
// run on the real desktop opens it only for the test harness, answered by the real desktop's
// parts (os/x11/test_channel.h), where the commands of the simulated world are errors. It grants or
// refuses permissions, presses and releases keys, clicks interface elements by their id, brings the
// simulated editor or the program to the front, and reads out the simulated field, the pasteboard
// and the frontmost application. It signs nobody in and skips no step a person takes.
//
// Protocol: one JSON object per line, answered by one JSON object on one line:
//   {"cmd":"grant","permission":"accessibility"|"input_monitoring"|"microphone"}
//   {"cmd":"refuse","permission":...}
//   {"cmd":"press","code":N}   {"cmd":"release","code":N}      (Mac virtual key codes)
//   {"cmd":"click","id":"element-id"}          (the program comes to the front, as with a click)
//   {"cmd":"shown","id":"element-id"}          (how many visible, enabled elements have the id)
//   {"cmd":"focus","app":"editor"|"program"}   (the person brings that window to the front)
//   {"cmd":"copy","text":"..."}                (the person copies a text to the pasteboard)
//   {"cmd":"field"}  {"cmd":"pasteboard"}  {"cmd":"frontmost"}
//   {"cmd":"editor_reads","after_ms":N}        (the editor answers Command-V by reading the
//                                               pasteboard N ms later, 0 at once as at start)
// Answers carry "ok": true with the command's values, or "ok": false with an "error" text. A key
// the program holds as a system-wide hot key goes to the hot keys, and its answer says
// "hot_key": true.
//
// Clients are served side by side, each on a thread of its own; the commands themselves run one
// after the other on the main thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/executor.h"
#include "base/result.h"
#include "os/workspace.h"

namespace tq::os::linux_desktop {

// "<XDG_RUNTIME_DIR>/talvo-quorl/control.sock". The runtime folder must belong to this user and
// be closed to everyone else; the "talvo-quorl" folder is made with mode 0700 when missing and
// checked the same way when present.
base::Result<std::filesystem::path, std::string> control_socket_path();

// Whether `folder` is a real folder (not a link) owned by this user with no permission for the
// group or others; the reason when not.
base::Result<void, std::string> check_private_folder(const std::filesystem::path& folder);

// What one client may take of the channel, so that no client holds it.
struct ControlLimits {
  // For one whole line, from the moment the channel waits for it (the connection, or the answer
  // to the line before) to its line feed; and for each round of an answer the client takes in
  // (the socket's buffer, a few hundred kilobytes), so that an answer of any length reaches a
  // client that keeps reading. A client that says nothing, sends a byte now and then or stops
  // reading is told so, or let go, when it passes.
  std::chrono::milliseconds line_time{10'000};
  // Clients served at the same time; one more is told so and let go at once.
  std::size_t max_clients = 16;
  // How long a command waits for the main thread to run it; past that the client is told the
  // main thread did not answer.
  std::chrono::milliseconds main_thread_time{10'000};
};

// Where a key pressed through the channel went.
struct ControlKey {
  bool reached = false;
  // It went to the hot-key stream.
  bool hot_key = false;
};

// What the desktop of the run answers of the channel's commands, on the main thread; the program's
// own windows (click, shown) the channel answers itself. An error is the command's answer.
class ControlDesktop {
 public:
  virtual ~ControlDesktop() = default;
  virtual base::Result<void, std::string> set_permission(const std::string& permission,
                                                         bool grant) = 0;
  virtual base::Result<ControlKey, std::string> key(std::uint16_t mac_code, bool down) = 0;
  // The person clicked in one of the program's windows that takes the focus.
  virtual void program_clicked() = 0;
  // `app` as the command gave it, empty when it gave none.
  virtual base::Result<void, std::string> focus(const std::string& app) = 0;
  // The pasteboard's change count after the copy.
  virtual base::Result<std::int64_t, std::string> copy(const std::string& text) = 0;
  virtual base::Result<std::string, std::string> field() = 0;
  virtual base::Result<std::optional<std::string>, std::string> pasteboard() = 0;
  virtual std::optional<RunningApplication> frontmost() = 0;
  virtual int own_pid() = 0;
  // `main` as answer_control_command was given it.
  virtual base::Result<void, std::string> editor_reads(std::chrono::milliseconds after,
                                                       base::Executor* main) = 0;
};

class ControlChannel {
 public:
  // Listens at `socket_path`, whose folder must be private (check_private_folder). A socket left
  // behind by an earlier run is replaced; one that still answers is not. Each command runs on
  // `main`, the thread of the widgets and the desktop, and `desktop`, which outlives the
  // channel, answers it.
  static base::Result<std::unique_ptr<ControlChannel>, std::string> start(
      base::Executor& main, const std::filesystem::path& socket_path, ControlDesktop& desktop,
      ControlLimits limits = {});
  // The development desktop's channel, answered by the simulation, with the simulated editor
  // there from the start, in front, as on a desktop with an open application.
  static base::Result<std::unique_ptr<ControlChannel>, std::string> start(
      base::Executor& main, const std::filesystem::path& socket_path, ControlLimits limits = {});
  // Stops listening, drops the connections and removes the socket.
  ~ControlChannel();
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

  const std::filesystem::path& path() const;

  struct Impl;

 private:
  explicit ControlChannel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The answer to one command line. Main thread only: it touches the widgets and the desktop.
// `main` is the main thread's executor, for what the editor does later; without it the editor
// can only be told to read at once.
std::string answer_control_command(std::string_view line, ControlDesktop& desktop,
                                   base::Executor* main);
// The same, answered by the development desktop.
std::string answer_control_command(std::string_view line, base::Executor* main = nullptr);

}  // namespace tq::os::linux_desktop
