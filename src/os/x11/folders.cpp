/*
 * Works out the data and log folders from environment variables and renames an older data folder
 * into place. Paths are rebuilt from the environment at each call and nothing is cached, so
 * data_dir_in_use can answer differently once move_older_data_dir has run. A path taken before a
 * successful move names a folder that is gone.
 */
#include "os/x11/folders.h"

#include <string>
#include <system_error>

#include "base/env.h"
#include "base/log.h"

namespace tq::os::x11 {
namespace {

constexpr const char* kFoldersTarget = "talvo_quorl_client::os";
constexpr const char* kFolderName = "talvo-quorl";

// The error_code overload does not throw for a failed lookup: a path that cannot be examined
// counts as absent.
bool entry_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace

std::optional<std::filesystem::path> xdg_base_folder(const char* variable,
                                                     std::string_view under_home) {
  // With HOME=/home/a, a value of "data" or "" fails the slash test and gives /home/a/.local/share
  // for the data folder.
  if (auto value = base::env_raw(variable); value && value->starts_with('/'))
    return std::filesystem::path(*value);
  auto home = base::env_raw("HOME");
  if (!home || home->empty()) return std::nullopt;
  return std::filesystem::path(*home) / under_home;
}

std::optional<std::filesystem::path> xdg_data_dir() {
  auto base = xdg_base_folder("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return *base / kFolderName;
}

std::optional<std::filesystem::path> xdg_log_dir() {
  auto base = xdg_base_folder("XDG_STATE_HOME", ".local/state");
  if (!base) return std::nullopt;
  return *base / kFolderName;
}

std::optional<std::filesystem::path> older_data_dir() {
  auto home = base::env_raw("HOME");
  if (!home || home->empty()) return std::nullopt;
  return std::filesystem::path(*home) / "Library" / "Application Support" / kFolderName;
}

std::optional<std::filesystem::path> data_dir_in_use() {
  auto current = xdg_data_dir();
  if (!current) return std::nullopt;
  if (entry_exists(*current)) return current;
  // Until start-up has moved it, the older folder is the one with the person's data.
  if (auto older = older_data_dir(); older && entry_exists(*older)) return older;
  return current;
}

void move_older_data_dir() {
  auto current = xdg_data_dir();
  auto older = older_data_dir();
  if (!current || !older || !entry_exists(*older)) return;
  // Checked before the rename, which on POSIX could silently replace an empty directory. Where
  // both folders exist, data_dir_in_use picks the current one too.
  if (entry_exists(*current)) {
    TQ_WARN(kFoldersTarget, "an older data folder is left as it is: " + older->string() +
                                "; the data directory is " + current->string());
    return;
  }
  std::error_code ec;
  // Only the parent is made, since rename needs it to exist; an already existing parent is no
  // error.
  std::filesystem::create_directories(current->parent_path(), ec);
  // Sharing ec lets one branch report either step's failure. A rename across file systems fails
  // here and leaves the older folder whole.
  if (!ec) std::filesystem::rename(*older, *current, ec);
  if (ec) {
    TQ_WARN(kFoldersTarget, "the data folder stays at " + older->string() +
                                " for this run: moving it to " + current->string() +
                                " failed: " + ec.message() + "; the next start tries again");
    return;
  }
  TQ_INFO(kFoldersTarget,
          "moved the data folder from " + older->string() + " to " + current->string());
}

FoldersPart folders_part() { return {&data_dir_in_use, &xdg_log_dir, &move_older_data_dir}; }

}  // namespace tq::os::x11
