#pragma once
// What an X11 desktop has in place of the Mac's own tools and settings: the sound players of its
// sound server for "afplay", xdg-open for "open", no setting for the Fn key, no bundle to name a
// development build, and its terminals by their window class.

#include "os/desktop.h"

namespace tq::os::x11 {

// The player of the sound server that answers, handing over to the next one that starts where
// one gives up at once.
base::Result<std::unique_ptr<ChildProcess>, std::string> play_sound_file_with_hand_over(
    const std::filesystem::path& path);
// The link handed to xdg-open, not waited for; a warning when there is no xdg-open or it cannot
// start.
void open_link_with_xdg_open(const std::string& url);
// The desktop has no setting of what the Fn key does alone: nothing to read, nothing written.
FnKeyPart fn_key_part();
// The program runs from no bundle here: never a development build by its bundle.
BundlePart bundle_part();
// Whether the window class is one of the terminals of os/x11/terminals.h.
bool is_terminal_window_class(std::string_view window_class);

}  // namespace tq::os::x11
