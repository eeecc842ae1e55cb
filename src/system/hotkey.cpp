/*
 * Turns presses of the two global keys into app commands on a background thread, while
 * registration is switched on and off from outside that thread. The two halves share no state
 * here: start gives the event receiver and the command sender to the thread, and the manager to
 * the Hotkeys it returns.
 */
#include "system/hotkey.h"

#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/thread_name.h"
#include "os/desktop.h"

namespace tq::hotkey {
namespace {

constexpr const char* kTarget = "talvo_quorl_client::hotkey";

void listen(std::unique_ptr<os::HotKeyEventReceiver> events, CommandSender commands) {
  base::set_thread_name("talvo-quorl-hotkey");
  const std::uint32_t cancel_id = kCancelHotKey.id();
  const std::uint32_t copy_id = kCopyHotKey.id();
  while (auto event = events->recv()) {
    // Only the press counts, so holding or letting go of a key adds no second command from its
    // release.
    if (event->state == os::HotKeyState::Released) continue;
    std::optional<AppCommand> command;
    if (event->id == cancel_id) {
      command = AppCommand::Cancel;
    } else if (event->id == copy_id) {
      command = AppCommand::Copy;
    }
    // An event with neither id is dropped and the loop goes on.
    if (!command) continue;
    if (!commands.send(*command)) {
      TQ_WARN(kTarget, "hotkey channel closed; listener thread exiting");
      return;
    }
  }
}

}  // namespace

Hotkeys::Hotkeys(std::unique_ptr<os::GlobalHotKeyManager> manager) : manager_(std::move(manager)) {}

void Hotkeys::set_cancel_enabled(bool enabled) {
  toggle(kCancelHotKey, enabled, cancel_enabled_, "Esc");
}

void Hotkeys::set_copy_enabled(bool enabled) { toggle(kCopyHotKey, enabled, copy_enabled_, "⌘C"); }

void Hotkeys::toggle(const os::HotKey& hotkey, bool enabled, bool& state, const char* name) {
  // Without a manager the state stays false, so cancel_enabled() still answers false after
  // set_cancel_enabled(true).
  if (enabled == state || !manager_) return;
  auto done = enabled ? manager_->register_hotkey(hotkey) : manager_->unregister_hotkey(hotkey);
  if (!done) {
    TQ_WARN(kTarget, std::string("toggle ") + name +
                         " hotkey (enabled=" + (enabled ? "true" : "false") + "): " + done.error());
    return;
  }
  state = enabled;
}

base::Result<Hotkeys, std::string> start(CommandSender commands) {
  // A desktop that keeps the person's keys grabs none for a program by design: Escape and the
  // copy key stay the capsule's and the card's buttons there.
  if (!os::desktop().key_stream.reads_person_keys()) {
    TQ_INFO(kTarget, "no global hot keys: the desktop's bindings give the triggers");
    return Hotkeys(nullptr);
  }
  auto manager = os::desktop().hot_keys.create_manager();
  if (!manager) return base::err(manager.error());
  try {
    // Detached, so nothing joins it: the thread runs until recv() yields no event or a send fails.
    // If it can't be created, the manager made above is released on return.
    std::thread(listen, os::desktop().hot_keys.events(), std::move(commands)).detach();
  } catch (const std::system_error& e) {
    return base::err(std::string(e.what()));
  }
  return Hotkeys(std::move(manager.value()));
}

}  // namespace tq::hotkey
