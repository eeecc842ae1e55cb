#include "system/insertion.h"

#include "os/permissions.h"

namespace tq::insertion {

bool accessibility_trusted() { return os::ax_is_process_trusted(); }

bool prompt_accessibility_trust() { return os::ax_is_process_trusted_with_prompt(); }

}  // namespace tq::insertion
