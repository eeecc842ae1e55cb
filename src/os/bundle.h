#pragma once
// What the application bundle says about itself: the text of its information file
// "Contents/Info.plist", found two folders above the running executable. The browser sign-in
// reads it to learn whether the system will hand the program its URL-scheme callbacks.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tq::os {

// The file's bytes as they are; none when there is no executable path, no such folder or no
// readable file.
std::optional<std::string> read_main_bundle_info_plist();

// Whether the executable at `executable` is a development build's: its bundle names
// `development_identifier` as its own. Any failure to tell counts as no.
bool is_development_build(const std::filesystem::path& executable,
                          std::string_view development_identifier);

}  // namespace tq::os
