#pragma once
// File helpers every store uses: whole-file reads that look at what they read first, writes
// through a sibling temporary file and a rename (a crash never leaves a half-written file), folders
// and files for this user alone, the per-user temporary directory, and descriptors that close
// themselves.

#include <chrono>
#include <cstdint>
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

// A path in double quotes, as the log messages name files.
std::string quoted(const std::filesystem::path& path);

// The per-user temporary directory: $TMPDIR, else $XDG_RUNTIME_DIR, else a folder of this user's
// own in /tmp ("/tmp/talvo-quorl-<uid>"), never /tmp itself, where any user could create or hold
// our files first. That folder is created 0700 and must be a real folder owned by this user;
// anything else there is refused (the error says what was found).
Result<std::filesystem::path, std::string> temp_dir();
// A folder of this user's own inside whichever temporary folder is chosen ($TMPDIR, else
// $XDG_RUNTIME_DIR, else /tmp): "<chosen>/talvo-quorl-<uid>", made and checked as
// own_folder_in does. What another user must not be able to create or hold first lives there
// even when the chosen folder is shared (TMPDIR=/tmp).
Result<std::filesystem::path, std::string> own_temp_dir();
// The folder temp_dir() falls back to in `shared` (normally /tmp).
Result<std::filesystem::path, std::string> own_folder_in(const std::filesystem::path& shared);

// Opens without following a symbolic link in the last component.
Result<UniqueFd, std::string> open_no_follow(const std::filesystem::path& path, int flags,
                                             unsigned mode = 0666);

// The records the program reads back (the settings, the caches, the update activation record) are
// a few KiB; nothing larger is one of them.
inline constexpr std::uint64_t SMALL_FILE_LIMIT = 1024 * 1024;

enum class ReadFailure { Missing, NotRegular, TooLarge, Failed };
struct ReadError {
  ReadFailure failure = ReadFailure::Failed;
  std::string text;
};

// The bytes of a regular file of at most `limit` bytes, links followed unless `follow_links` is
// false. A FIFO, a device or a folder is refused without waiting for it or reading from it, and a
// larger file without reading it.
Result<std::string, ReadError> read_regular_file(const std::filesystem::path& path,
                                                 std::uint64_t limit, bool follow_links = true);
// read_regular_file without a size limit, with the error as text.
Result<std::string, std::string> read_file(const std::filesystem::path& path,
                                           bool follow_links = true);
// A small record, read as missing when it is not usable: none when it is missing or cannot be
// read; none and one warning naming the path and the reason when it is not a regular file or is
// larger than SMALL_FILE_LIMIT.
std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                           bool follow_links = true);
// read_small_file for a record of text: one that is not valid UTF-8 reads as missing too, with
// the same warning.
std::optional<std::string> read_small_text_file(const std::filesystem::path& path,
                                                bool follow_links = true);

// Writes all of `bytes` to `fd`, through short writes and interruptions. The error is the
// system's text (a write that makes no progress counts as an I/O error).
Result<void, std::string> write_all(int fd, std::string_view bytes);

// Writes `bytes` to `temp` (default: path + ".tmp") created for this user alone (0600), flushes it
// to disk, renames it over `path`.
Result<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                            std::string_view bytes,
                                            std::optional<std::filesystem::path> temp = {});

// `dir`/<prefix><UTC date and time, "2025-01-31-080509"><suffix>, or with "-2", "-3", ... after
// the time when that name is taken: where something is moved aside without replacing anything.
std::filesystem::path free_dated_name(const std::filesystem::path& dir, std::string_view prefix,
                                      std::string_view suffix,
                                      std::chrono::system_clock::time_point at);

// Creates `dir` for this user alone (0700), with its missing ancestors made as usual; an existing
// folder is left as it is. The error is the system's text.
Result<void, std::string> create_private_dir(const std::filesystem::path& dir);

// Takes group and other access away from `root` and everything below it, without following links
// inside it; the number of entries changed. Entries it cannot change are left as they are.
std::size_t make_private(const std::filesystem::path& root);

}  // namespace tq::base
