/*
 * Forwards the simulated desktop's host calls to this namespace's Linux functions, so it holds
 * very little itself. Its own state is the keychain pointer, filled in by open_user_keychain and
 * read by user_keychain, which gives null until a connected store exists. The host and the
 * microphone are each made on first use and shared from then on.
 */
#include "os/linux/host.h"

#include <atomic>
#include <mutex>

#include "os/linux/alsa_input.h"
#include "os/linux/host_process.h"
#include "os/linux/program_windows.h"
#include "os/linux/screens.h"
#include "os/linux/secret_service.h"
#include "os/linux/tray_icon.h"
#include "os/linux/xdg_open.h"
#include "os/sim/status_bar.h"

namespace tq::os::linux_desktop {
namespace {

class LinuxHost final : public sim::Host {
 public:
  void show_status_item(std::uint64_t id, const sim::StatusItemView& view) override {
    show_in_tray(id, view);
  }
  void remove_status_item(std::uint64_t id) override { remove_from_tray(id); }
  void quit() override { quit_event_loop(); }

  // The namespace must be spelled out: the bare name would find this member first and call itself
  // without end.
  void hide_program_windows() override { linux_desktop::hide_program_windows(); }
  void show_program_windows() override { linux_desktop::show_program_windows(); }
  std::optional<ScreenRect> primary_screen_visible_frame() override {
    return linux_desktop::primary_screen_visible_frame();
  }

  base::Result<std::unique_ptr<ChildProcess>, std::string> spawn(const Argv& argv) override {
    return spawn_host(argv);
  }
  bool plays_sounds() override { return true; }
  base::Result<std::unique_ptr<ChildProcess>, std::string> play_sound(
      const std::string& path) override {
    return linux_desktop::play_sound(path);
  }
  std::optional<std::string> url_opener() override { return linux_desktop::url_opener(); }
  base::Result<void, std::string> open_in_browser(const std::string& url,
                                                  BrowserFailed failed) override {
    return xdg::open(url, std::move(failed));
  }

  void open_user_keychain() override {
    // Later calls do nothing, and a call made while the first is still connecting waits for it to
    // finish.
    std::call_once(keychain_once_, [this] {
      // Never destroyed: a background refresh may still ask it while the program ends.
      keychain_.store(SecretServiceKeychain::connect().release(), std::memory_order_release);
    });
  }
  keychain::Store* user_keychain() override {
    // Pairs with the release store above, so a thread that sees the pointer also sees the finished
    // object behind it.
    auto* desktop = keychain_.load(std::memory_order_acquire);
    // The connection is checked at each call, so callers should ask again rather than keep an
    // earlier answer.
    if (desktop && desktop->connected()) return desktop;
    return nullptr;
  }

  std::shared_ptr<AudioInput> microphone() override {
    static std::shared_ptr<AudioInput> input = alsa::open_alsa_input();
    return input;
  }

 private:
  std::once_flag keychain_once_;
  std::atomic<SecretServiceKeychain*> keychain_{nullptr};
};

}  // namespace

std::shared_ptr<sim::Host> host() {
  // The shared pointer is allocated and never freed, so the host is not destroyed among the static
  // objects at exit, when other threads may still use it.
  static auto* linux_host = new std::shared_ptr<sim::Host>(std::make_shared<LinuxHost>());
  return *linux_host;
}

void install_host() { sim::install_host(host()); }

}  // namespace tq::os::linux_desktop
