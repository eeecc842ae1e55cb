#pragma once
// What the application bundle says about itself: the text of its information file
// "Contents/Info.plist", found two folders above the running executable. The browser sign-in
// reads it to learn whether the system will hand the program its URL-scheme callbacks.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tq::os {

// What the program's bundle says of itself: its information file, its identifier, where the
// application is, and whether an executable is a development build's.
struct BundlePart {
  // The information file's bytes as they are; none when there is no executable path, no such
  // folder or no readable file.
  std::optional<std::string> (*info_plist)();
  // The identifier of the main bundle; none when the bundle has none.
  std::optional<std::string> (*identifier)();
  // The application's path as the UI toolkit reports it, or why it cannot tell.
  base::Result<std::filesystem::path, std::string> (*application_path)();
  // Whether the executable at `executable` is a development build's: its bundle names
  // `development_identifier` as its own. Any failure to tell counts as no.
  bool (*is_development_build)(const std::filesystem::path& executable,
                               std::string_view development_identifier);
};

}  // namespace tq::os
