#pragma once
// The keyboard input source around the paste's Command-V: with an input method active (Chinese
// Pinyin, say) the keystroke could be taken as composition, so the paste selects an ASCII-capable
// layout first and the guard it gets selects the user's source again when dropped.

#include <optional>

#include "os/input_sources.h"

namespace tq::input_source {

// Holds the source that was selected before the switch; dropping it selects that source again.
class InputSourceGuard {
 public:
  explicit InputSourceGuard(os::InputSource previous) : previous_(std::move(previous)) {}
  InputSourceGuard(InputSourceGuard&& other) noexcept : previous_(std::move(other.previous_)) {
    other.previous_ = os::InputSource();
  }
  InputSourceGuard& operator=(InputSourceGuard&& other) noexcept;
  InputSourceGuard(const InputSourceGuard&) = delete;
  ~InputSourceGuard() { restore(); }

 private:
  void restore();
  os::InputSource previous_;
};

// None when an ordinary layout is active (nothing to switch), when no source can be had, or
// when the switch failed.
std::optional<InputSourceGuard> switch_to_ascii_for_paste();

}  // namespace tq::input_source
