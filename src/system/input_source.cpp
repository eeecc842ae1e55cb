#include "system/input_source.h"

#include <string>
#include <utility>

#include "base/log.h"

namespace tq::input_source {
namespace {

constexpr std::string_view kTarget = "talvo_quorl_client::input_source";

}  // namespace

InputSourceGuard& InputSourceGuard::operator=(InputSourceGuard&& other) noexcept {
  if (this != &other) {
    restore();
    previous_ = std::exchange(other.previous_, os::InputSource());
  }
  return *this;
}

void InputSourceGuard::restore() {
  if (!previous_) return;
  const os::OsStatus status = os::tis_select_input_source(previous_);
  if (status != 0) {
    TQ_WARN(kTarget, "restore input source failed: OSStatus " + std::to_string(status));
  }
  previous_ = os::InputSource();
}

std::optional<InputSourceGuard> switch_to_ascii_for_paste() {
  auto current = os::tis_copy_current_keyboard_input_source();
  if (!current) return std::nullopt;
  if (os::tis_input_source_type(*current) == os::kTisTypeKeyboardLayout) return std::nullopt;
  auto ascii = os::tis_copy_current_ascii_capable_keyboard_input_source();
  if (!ascii) return std::nullopt;
  const os::OsStatus status = os::tis_select_input_source(*ascii);
  if (status != 0) {
    TQ_WARN(kTarget, "switch to ASCII input source failed: OSStatus " + std::to_string(status));
    return std::nullopt;
  }
  return InputSourceGuard(std::move(*current));
}

}  // namespace tq::input_source
