#pragma once
// Launch at login on a freedesktop desktop: an XDG autostart entry for this user,
// "$XDG_CONFIG_HOME/autostart/<label>.desktop" (~/.config by default), which starts the
// program's absolute path at the next login; removing it turns that off. A program run from
// its build folder (a folder above the executable holds "CMakeCache.txt") never writes or
// removes one, as a development build on a Mac leaves its launch agent alone.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "os/login_items.h"

namespace tq::os::x11 {

// The build folder `executable` was run from, if it lies under one.
std::optional<std::filesystem::path> build_folder_of(const std::filesystem::path& executable);

// `path` as the one argument of a desktop entry's Exec line (quoted where the format wants it,
// "%" doubled); none when the format cannot carry it (a control character).
std::optional<std::string> exec_argument(const std::string& path);

// The entry's text; none when the path cannot be written in an Exec line (not absolute, or a
// control character in it).
std::optional<std::string> autostart_entry(const LoginItem& item);

// The login-items part, the running executable given.
bool write_autostart_entry(const LoginItem& item, const std::filesystem::path& running);
void remove_autostart_entry(std::string_view label, const std::filesystem::path& running);

// The same with the running executable read from the system.
bool register_autostart_item(const LoginItem& item);
void unregister_autostart_item(std::string_view label);

}  // namespace tq::os::x11
