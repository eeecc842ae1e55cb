#pragma once
// The program's files on a freedesktop desktop, in the XDG base directories: the data directory
// "$XDG_DATA_HOME/talvo-quorl" (~/.local/share/talvo-quorl) and the log folder
// "$XDG_STATE_HOME/talvo-quorl" (~/.local/state/talvo-quorl). A variable that holds no absolute
// path is ignored, as the XDG rules say. The data folder earlier versions kept at the Mac's
// place, "~/Library/Application Support/talvo-quorl", stays the data directory until start-up
// renames it into place (never a copy: nothing is left half-moved); where the rename fails it
// stays in use and the next start tries again. Old logs stay where they are.

#include <filesystem>
#include <optional>
#include <string_view>

#include "os/desktop.h"

namespace tq::os::x11 {

// `variable` when it holds an absolute path, else `under_home` in HOME; none without a HOME.
std::optional<std::filesystem::path> xdg_base_folder(const char* variable,
                                                     std::string_view under_home);

// The places themselves, whether or not anything is there.
std::optional<std::filesystem::path> xdg_data_dir();
std::optional<std::filesystem::path> xdg_log_dir();
std::optional<std::filesystem::path> older_data_dir();

// The part: the data directory in use (the XDG one unless only the older folder exists), the
// log folder, and start-up's rename of the older folder.
std::optional<std::filesystem::path> data_dir_in_use();
void move_older_data_dir();
FoldersPart folders_part();

}  // namespace tq::os::x11
