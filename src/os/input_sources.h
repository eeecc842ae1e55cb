#pragma once
// Keyboard input sources as the Text Input Sources services offer them: the current one, its
// type (an ordinary layout or an input method), the current ASCII-capable layout, and selecting
// a source. The paste switches to an ASCII-capable layout around its Command-V keystroke.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tq::os {

using OsStatus = std::int32_t;

// Values of kTISPropertyInputSourceType.
inline constexpr std::string_view kTisTypeKeyboardLayout = "TISTypeKeyboardLayout";
inline constexpr std::string_view kTisTypeKeyboardInputMode = "TISTypeKeyboardInputMode";
inline constexpr std::string_view kTisTypeKeyboardInputMethodWithoutModes =
    "TISTypeKeyboardInputMethodWithoutModes";

// What a desktop keeps for one input source, each desktop its own kind.
struct InputSourceImpl {
  virtual ~InputSourceImpl() = default;
};

// A retained TISInputSourceRef; released with its last copy.
class InputSource {
 public:
  InputSource() = default;
  explicit InputSource(std::shared_ptr<InputSourceImpl> impl) : impl_(std::move(impl)) {}
  explicit operator bool() const { return impl_ != nullptr; }
  const std::shared_ptr<InputSourceImpl>& impl() const { return impl_; }

 private:
  std::shared_ptr<InputSourceImpl> impl_;
};

struct InputSourcesPart {
  std::optional<InputSource> (*copy_current)();
  std::optional<InputSource> (*copy_current_ascii_capable)();
  // kTISPropertyInputSourceType; none when the source has no type.
  std::optional<std::string> (*source_type)(const InputSource& source);
  OsStatus (*select)(const InputSource& source);
};

}  // namespace tq::os
