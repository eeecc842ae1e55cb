// Input sources on the X11 desktop: there is no switch. The paste's keys find the V of the active
// layout group themselves (os/x11/synthetic_events.cpp), so the current source is the display's
// keyboard layout, an ordinary one, and the paste leaves it as it is.

#include "os/x11/parts.h"

namespace tq::os::x11 {
namespace {

struct DisplayLayout final : InputSourceImpl {};

bool ours(const InputSource& source) {
  return dynamic_cast<const DisplayLayout*>(source.impl().get()) != nullptr;
}

std::optional<InputSource> current() { return InputSource(std::make_shared<DisplayLayout>()); }

std::optional<std::string> type_of(const InputSource& source) {
  if (!ours(source)) return std::nullopt;
  return std::string(kTisTypeKeyboardLayout);
}

// The layout stays as it is; paramErr for a source that is not this desktop's, as the system
// answers a missing reference.
OsStatus select(const InputSource& source) { return ours(source) ? 0 : -50; }

}  // namespace

InputSourcesPart input_sources_part() { return {current, current, type_of, select}; }

}  // namespace tq::os::x11
