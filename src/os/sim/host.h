#pragma once
// What the simulated desktop asks of the machine it runs on: the few things a Linux desktop has
// for real (a tray for the status item, an event loop to end, the screens, the program's
// windows, child processes, a URL opener, a keychain and a microphone). The Linux host
// (os/linux/host.h) answers them; without it the world stands alone, as in the controller's
// tests: nothing is shown, started or opened, and no device answers.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "os/audio_input.h"
#include "os/browser.h"
#include "os/child_process.h"
#include "os/keychain.h"
#include "os/workspace.h"

namespace tq::os::sim {

struct StatusItemView;

class Host {
 public:
  virtual ~Host() = default;

  // The status item `id` as the desktop shows it, and its removal. Main thread.
  virtual void show_status_item(std::uint64_t id, const StatusItemView& view);
  virtual void remove_status_item(std::uint64_t id);
  // The program asked to end: the event loop stops when there is one.
  virtual void quit();

  // Hiding the whole program takes its windows off the screen; showing puts them back.
  virtual void hide_program_windows();
  virtual void show_program_windows();
  // The primary screen's visible frame in AppKit's coordinates; none without a screen.
  virtual std::optional<ScreenRect> primary_screen_visible_frame();

  // A real child process from an argument list.
  virtual base::Result<std::unique_ptr<ChildProcess>, std::string> spawn(const Argv& argv);
  // Whether the machine plays what afplay plays on a Mac, and the playing of a WAV file there
  // (handing over between the machine's players as it needs).
  virtual bool plays_sounds();
  virtual base::Result<std::unique_ptr<ChildProcess>, std::string> play_sound(
      const std::string& path);
  // The machine's program that does what open does on a Mac.
  virtual std::optional<std::string> url_opener();
  // Opens `url` in the user's browser; `failed` hears a failure that comes later.
  virtual base::Result<void, std::string> open_in_browser(const std::string& url,
                                                          BrowserFailed failed);

  // Starts looking for the desktop's own keychain; until one answers, or without one, the
  // world's keychain in memory keeps the items.
  virtual void open_user_keychain();
  virtual keychain::Store* user_keychain();

  // The machine's own microphone.
  virtual std::shared_ptr<AudioInput> microphone();
};

// The host the current world and every world made after it ask; none restores the lone world.
void install_host(std::shared_ptr<Host> host);

}  // namespace tq::os::sim
