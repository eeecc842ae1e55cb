/*
 * Selects an ASCII-capable source when something other than a plain keyboard layout is active, and
 * keeps the earlier source in a move-only guard whose end selects it again.
 */
#include "system/input_source.h"

#include <string>
#include <utility>

#include "base/log.h"
#include "os/desktop.h"

namespace tq::input_source {
namespace {

constexpr std::string_view kTarget = "talvo_quorl_client::input_source";

}  // namespace

InputSourceGuard& InputSourceGuard::operator=(InputSourceGuard&& other) noexcept {
  if (this != &other) {
    // The source already held is selected again before it is overwritten, or it would be lost.
    restore();
    // Leaves the other guard empty, so its destructor selects nothing.
    previous_ = std::exchange(other.previous_, os::InputSource());
  }
  return *this;
}

void InputSourceGuard::restore() {
  if (!previous_) return;
  const os::OsStatus status = os::desktop().input_sources.select(previous_);
  if (status != 0) {
    TQ_WARN(kTarget, "restore input source failed: OSStatus " + std::to_string(status));
  }
  // Cleared after a failure too: each held source gets one attempt.
  previous_ = os::InputSource();
}

std::optional<InputSourceGuard> switch_to_ascii_for_paste() {
  auto current = os::desktop().input_sources.copy_current();
  if (!current) return std::nullopt;
  if (os::desktop().input_sources.source_type(*current) == os::kTisTypeKeyboardLayout)
    return std::nullopt;
  auto ascii = os::desktop().input_sources.copy_current_ascii_capable();
  if (!ascii) return std::nullopt;
  const os::OsStatus status = os::desktop().input_sources.select(*ascii);
  if (status != 0) {
    TQ_WARN(kTarget, "switch to ASCII input source failed: OSStatus " + std::to_string(status));
    return std::nullopt;
  }
  // Built only after a successful select, from the source copied before it.
  return InputSourceGuard(std::move(*current));
}

}  // namespace tq::input_source
