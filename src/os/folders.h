#pragma once
// Where the program keeps its own files, as the desktop it runs on names them: the data
// directory (settings, history, recordings, caches) and the log folder. A Mac keeps them in the
// home's Library; a Linux desktop in the XDG base directories. An older data folder is brought
// to the current place once per start, while the instance lock is held.

#include <filesystem>
#include <optional>

namespace tq::os {

// Where the program's own files live: the data directory, the log folder, and the move of an
// older data folder at start.
struct FoldersPart {
  // The data directory; none without a home. Never creates it.
  std::optional<std::filesystem::path> (*data_dir)();
  // The folder of the log file; none without a home. Never creates it.
  std::optional<std::filesystem::path> (*log_dir)();
  // Start-up's step, with the instance lock held: moves an older data folder to the data
  // directory's place where the desktop keeps one, or says why it stays.
  void (*adopt_older_data_dir)();
};

}  // namespace tq::os
