#pragma once
// The development desktop's keys on a display: the display's keys (os/linux/xinput_keys.h)
// pressed on the simulated keyboard, as the person's.

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "os/linux/xinput_keys.h"

namespace tq::os::linux_desktop {

// Listens as listen_raw_keys does, delivering each key as the person's (a key the program holds
// as a hot key to the simulated hot keys, any other to the simulated keyboard), so the trigger
// tap sees the person's keys. A key the program holds as a hot key is grabbed for as long as it
// holds it, so it reaches no other application (Escape during a take, the copy key while the
// copied card shows): from the moment its registration returns to the moment its removal does.
// One such listener at a time.
base::Result<std::unique_ptr<RawKeyListener>, std::string> feed_simulated_keyboard(
    std::optional<std::string> display_name = std::nullopt);

}  // namespace tq::os::linux_desktop
