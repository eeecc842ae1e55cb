#pragma once
// The two system-wide hot keys: Escape cancels (a running take, a shown card) and Command-C
// copies the result card's text. Each is registered only while it applies, so that the rest of
// the time both keys reach the frontmost application untouched. The controller owns Hotkeys.

#include <memory>
#include <string>

#include "base/result.h"
#include "core/app_command.h"
#include "os/global_hotkeys.h"

namespace tq::hotkey {

inline constexpr os::HotKey kCancelHotKey{0, 53};                // Escape
inline constexpr os::HotKey kCopyHotKey{os::kHotKeyCommand, 8};  // Command-C

class Hotkeys {
 public:
  // Without a manager (a desktop that grabs no key for a program) nothing is ever registered.
  explicit Hotkeys(std::unique_ptr<os::GlobalHotKeyManager> manager);

  // Registers or unregisters Escape when `enabled` differs from its state. A failure is
  // logged and leaves the state, so the next call tries again.
  void set_cancel_enabled(bool enabled);
  void set_copy_enabled(bool enabled);
  bool cancel_enabled() const { return cancel_enabled_; }
  bool copy_enabled() const { return copy_enabled_; }

 private:
  void toggle(const os::HotKey& hotkey, bool enabled, bool& state, const char* name);

  std::unique_ptr<os::GlobalHotKeyManager> manager_;
  bool cancel_enabled_ = false;
  bool copy_enabled_ = false;
};

// Creates the hot-key manager and the listener thread "talvo-quorl-hotkey", which sends
// AppCommand::Cancel for Escape and AppCommand::Copy for Command-C. Nothing is registered yet.
// Where the desktop's bindings give the triggers there is neither: the hot keys stay empty.
base::Result<Hotkeys, std::string> start(CommandSender commands);

}  // namespace tq::hotkey
