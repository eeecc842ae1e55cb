#pragma once
// Private folders of this program in the per-user temporary directory (the word segmenter's
// unpacked dictionaries, the recordings of a history kept in memory), and the start-up sweep of
// the ones an earlier run left behind when it was killed. Each folder holds a locked file for as
// long as it lives, so that a program sharing the directory never takes a live folder for a
// leftover.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/result.h"

namespace tq::base {

class PrivateTempFolder {
 public:
  // A fresh folder "talvo-quorl-<purpose>-XXXXXX" in temp_dir(), this user's alone (0700), with
  // its lock held. `purpose` is lower-case letters. The error is the reason.
  static Result<PrivateTempFolder, std::string> create(std::string_view purpose);

  PrivateTempFolder(PrivateTempFolder&& other) noexcept;
  PrivateTempFolder& operator=(PrivateTempFolder&&) = delete;
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
  // The folder goes with its files.
  ~PrivateTempFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  PrivateTempFolder(std::filesystem::path path, UniqueFd lock)
      : path_(std::move(path)), lock_(std::move(lock)) {}
  std::filesystem::path path_;
  UniqueFd lock_;
};

// Removes, with their files, the folders "talvo-quorl-<purpose>-XXXXXX" in temp_dir() that no
// program holds: real folders (not links) of this user whose lock nobody has. Folders of other
// users, of other names and in use are left alone. The folders removed.
std::vector<std::filesystem::path> remove_left_temp_folders();

}  // namespace tq::base
