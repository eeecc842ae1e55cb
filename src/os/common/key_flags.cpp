/*
 * Translates modifier keys from key code to event flag, and from event flags to hot-key modifier
 * bits.
 */
#include "os/global_hotkeys.h"
#include "os/keyboard_events.h"

namespace tq::os::common {

// Codes 54 and 55 both give kFlagCommand, so which key was pressed is lost; 0 means no modifier.
std::uint64_t modifier_flag(std::uint16_t code) {
  switch (code) {
    case 54:
    case 55:
      return kFlagCommand;
    case 56:
    case 60:
      return kFlagShift;
    case 58:
    case 61:
      return kFlagOption;
    case 59:
    case 62:
      return kFlagControl;
    case 63:
      return kFlagSecondaryFn;
    default:
      return 0;
  }
}

// Bits without a counterpart here are dropped: kFlagSecondaryFn alone gives 0.
std::uint32_t hot_key_modifiers(std::uint64_t flags) {
  std::uint32_t modifiers = 0;
  if (flags & kFlagCommand) modifiers |= kHotKeyCommand;
  if (flags & kFlagShift) modifiers |= kHotKeyShift;
  if (flags & kFlagOption) modifiers |= kHotKeyOption;
  if (flags & kFlagControl) modifiers |= kHotKeyControl;
  return modifiers;
}

}  // namespace tq::os::common
