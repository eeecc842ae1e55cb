// The program's own standing on the X11 desktop: its windows hidden and shown by the taskbar's
// rule, the links handed to it, its end, the languages and fonts of the session, and what it has
// no counterpart for here (a bundle's information file, an update framework, the Mac's key
// stream without the key listener start-up gives it).

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "os/linux/program_windows.h"
#include "os/linux/tray_icon.h"
#include "os/x11/parts.h"

namespace tq::os::x11 {
namespace {

struct Standing {
  std::mutex mutex;
  bool hidden = false;
  OpenUrlsHandler open_urls;
  std::deque<std::vector<std::string>> held_urls;
  std::optional<Appearance> appearance;
  ActivationPolicy policy = ActivationPolicy::Regular;
};

Standing& standing() {
  static auto* s = new Standing();
  return *s;
}

// The windows themselves are Qt's, outside the lock: hiding and showing them runs their event
// handlers, which may ask again.
void hide() {
  {
    std::lock_guard lock(standing().mutex);
    standing().hidden = true;
  }
  linux_desktop::hide_program_windows();
}

void unhide() {
  {
    std::lock_guard lock(standing().mutex);
    if (!standing().hidden) return;
    standing().hidden = false;
  }
  linux_desktop::show_program_windows();
}

bool hidden() {
  std::lock_guard lock(standing().mutex);
  return standing().hidden;
}

// A window manager gives the focus to the window the person clicks; the program only comes back
// from hiding.
void activate() { unhide(); }

void set_open_urls_handler(OpenUrlsHandler handler) {
  std::deque<std::vector<std::string>> held;
  {
    std::lock_guard lock(standing().mutex);
    standing().open_urls = handler;
    if (handler) held.swap(standing().held_urls);
  }
  for (auto& batch : held) handler(std::move(batch));
}

void terminate() { linux_desktop::quit_event_loop(); }

void set_appearance(std::optional<Appearance> appearance) {
  std::lock_guard lock(standing().mutex);
  standing().appearance = appearance;
}

std::optional<Appearance> appearance() {
  std::lock_guard lock(standing().mutex);
  return standing().appearance;
}

// No framework in the build: updates stay disabled.
bool no_update_framework(const std::filesystem::path&) { return false; }
std::unique_ptr<UpdateFrameworkBundle> no_update_bundle(const std::filesystem::path&) {
  return nullptr;
}

}  // namespace

void deliver_open_urls(std::vector<std::string> urls) {
  OpenUrlsHandler handler;
  {
    std::lock_guard lock(standing().mutex);
    if (!standing().open_urls) {
      standing().held_urls.push_back(std::move(urls));
      return;
    }
    handler = standing().open_urls;
  }
  handler(std::move(urls));
}

void record_activation_policy(ActivationPolicy policy) {
  std::lock_guard lock(standing().mutex);
  standing().policy = policy;
}

ActivationPolicy activation_policy() {
  std::lock_guard lock(standing().mutex);
  return standing().policy;
}

ApplicationPart application_part() {
  return {
      .activate = &activate,
      .hide = &hide,
      .unhide = &unhide,
      .hidden = &hidden,
      .set_open_urls_handler = &set_open_urls_handler,
      .terminate = &terminate,
      .set_appearance = &set_appearance,
      .appearance = &appearance,
  };
}

UpdateFrameworkPart update_framework_part() { return {&no_update_framework, &no_update_bundle}; }

}  // namespace tq::os::x11
