#pragma once
// Disks that fail for real, for tests of what the program does when its files cannot be written:
// a small disk that fills up, a folder that refuses every write. Permission bits are no way to
// make one: root (as the tests run in CI) writes through them. The mounts live in a mount
// namespace of the test process's own, so nothing of them is seen outside it or outlives it.

#include <cstdint>
#include <filesystem>
#include <string>

namespace tq::test {

// Enters the test process's own mount namespace (as root, or else through a user namespace);
// false where the machine allows neither, and the test should skip.
bool own_mount_namespace();

// A mount at `dir` (which must exist) for the life of the value, taken down when it goes.
class OwnMount {
 public:
  // A tmpfs of `bytes` at `dir`, for this user alone.
  static OwnMount small_disk(const std::filesystem::path& dir, std::uint64_t bytes);
  // `dir` itself, read-only: every write in it fails (EROFS), also for root.
  static OwnMount read_only(const std::filesystem::path& dir);

  OwnMount(OwnMount&& other) noexcept;
  OwnMount& operator=(OwnMount&&) = delete;
  OwnMount(const OwnMount&) = delete;
  ~OwnMount();

  // Whether the mount stands; the error otherwise.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // Takes the mount down now (what was under it shows again).
  void remove();

 private:
  OwnMount(std::filesystem::path dir, std::string error);
  std::filesystem::path dir_;
  std::string error_;
};

// Writes a file in `dir` until the disk under it has no room left; its path.
std::filesystem::path fill_disk(const std::filesystem::path& dir);

}  // namespace tq::test
