#pragma once
// System-wide hot keys (Carbon hot keys underneath): a key with modifiers registered here
// reaches the program wherever the focus is, and no longer reaches the frontmost application.
// Presses and releases arrive on one process-wide event stream.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace tq::os {

inline constexpr std::uint32_t kHotKeyCommand = 1u << 0;
inline constexpr std::uint32_t kHotKeyShift = 1u << 1;
inline constexpr std::uint32_t kHotKeyOption = 1u << 2;
inline constexpr std::uint32_t kHotKeyControl = 1u << 3;

struct HotKey {
  std::uint32_t modifiers = 0;
  std::uint16_t keycode = 0;  // macOS virtual key code
  // The id its events carry, derived from the modifiers and the key.
  std::uint32_t id() const { return (modifiers << 16) | keycode; }
  bool operator==(const HotKey&) const = default;
};

enum class HotKeyState { Pressed, Released };

struct HotKeyEvent {
  std::uint32_t id = 0;
  HotKeyState state = HotKeyState::Pressed;
};

class GlobalHotKeyManager {
 public:
  virtual ~GlobalHotKeyManager() = default;
  // Fails with the system's reason, e.g. when another application holds the same hot key.
  virtual base::Result<void, std::string> register_hotkey(const HotKey& hotkey) = 0;
  virtual base::Result<void, std::string> unregister_hotkey(const HotKey& hotkey) = 0;
};

// A reader of the process-wide hot-key event stream.
class HotKeyEventReceiver {
 public:
  virtual ~HotKeyEventReceiver() = default;
  // Blocks for the next event; none once the stream is disconnected.
  virtual std::optional<HotKeyEvent> recv() = 0;
};

// A trigger the desktop itself binds for the program (its GlobalShortcuts portal): the trigger's
// id ("dictation", "correction", "translation") and the desktop's own words for the keys it
// assigned, empty while it assigned none.
struct DesktopShortcut {
  std::string id;
  std::string keys;
  bool operator==(const DesktopShortcut&) const = default;
};

// The hot keys: the manager that registers them and the stream their events arrive on.
struct HotKeysPart {
  base::Result<std::unique_ptr<GlobalHotKeyManager>, std::string> (*create_manager)();
  std::unique_ptr<HotKeyEventReceiver> (*events)();
  // The triggers the desktop binds for the program, as it assigned them; none where it binds
  // none (a Mac's hot keys are the program's own).
  std::vector<DesktopShortcut> (*desktop_shortcuts)();
  // Whether the desktop offers its own dialog to change them; with `open`, opens it.
  bool (*desktop_shortcuts_dialog)(bool open);
};

}  // namespace tq::os
