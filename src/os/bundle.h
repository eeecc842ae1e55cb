#pragma once
// What the application bundle says about itself: the text of its information file
// "Contents/Info.plist", found two folders above the running executable. The browser sign-in
// reads it to learn whether the system will hand the program its URL-scheme callbacks.

#include <optional>
#include <string>

namespace tq::os {

// The file's bytes as they are; none when there is no executable path, no such folder or no
// readable file.
std::optional<std::string> read_main_bundle_info_plist();

}  // namespace tq::os
