#pragma once
// File helpers every store uses: whole-file reads, writes through a sibling temporary file and a
// rename (a crash never leaves a half-written file), the per-user temporary directory, and
// descriptors that close themselves.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tq::base {

// Owns a file descriptor; closes it when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset();

 private:
  int fd_ = -1;
};

// The system's error text for errno `code`.
std::string errno_text(int code);

// $TMPDIR, else $XDG_RUNTIME_DIR, else /tmp: on Linux /tmp is shared between users, so the
// per-user directories come first.
std::filesystem::path temp_dir();

// Opens without following a symbolic link in the last component.
Result<UniqueFd, std::string> open_no_follow(const std::filesystem::path& path, int flags,
                                             unsigned mode = 0666);

Result<std::string, std::string> read_file(const std::filesystem::path& path);

// Writes `bytes` to `temp` (default: path + ".tmp"), flushes it to disk, renames it over `path`.
Result<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                            std::string_view bytes,
                                            std::optional<std::filesystem::path> temp = {});

}  // namespace tq::base
