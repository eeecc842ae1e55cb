/*
 * Wraps POSIX file calls for reading, writing and restricting access. The read helpers stack: the
 * text reader calls the small-record reader, which calls read_regular_file, the one place where
 * bytes are read; the two outer ones turn failures into an absent value. Writes go through
 * open_no_follow and write_all into a temporary file, which then replaces the target by rename.
 * Both temporary-folder functions can end in own_folder_in, which accepts an existing folder only
 * after looking at its type and owner. No state is kept between calls.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <system_error>

#include "base/env.h"
#include "base/log.h"
#include "base/utf8.h"

namespace tq::base {

// Closes the descriptor held so far before taking the other one. Without the self check, reset
// would close the very descriptor that is being moved.
UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = o.release();
  }
  return *this;
}

// Setting -1 makes a second call, or the destructor after it, do nothing; closing the same number
// twice could hit a descriptor opened since.
void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string errno_text(int code) {
  char buf[256];
  // The GNU variant returns the message, possibly not in buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  // ENOENT, for example, gives "No such file or directory (os error 2)".
  return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

namespace {

constexpr const char* kTarget = "talvo_quorl_client::files";

// What a file that is not a regular file is, for the messages.
std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISREG(mode)) return "a file";
  return "something else";
}

ReadError not_regular(mode_t mode) {
  return {ReadFailure::NotRegular, "not a regular file (" + kind_of(mode) + ")"};
}

// The size is given when stat reported it, and left out when the limit was only passed while
// reading.
ReadError too_large(std::uint64_t limit, std::optional<std::uint64_t> size) {
  std::string text = "larger than the limit of " + std::to_string(limit) + " bytes";
  if (size) text += " (" + std::to_string(*size) + " bytes)";
  return {ReadFailure::TooLarge, std::move(text)};
}

}  // namespace

Result<std::filesystem::path, std::string> own_folder_in(const std::filesystem::path& shared) {
  const uid_t uid = ::geteuid();
  const std::filesystem::path dir = shared / ("talvo-quorl-" + std::to_string(uid));
  // A name that already exists is no error yet; the checks below decide whether it can be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return err("cannot create " + quoted(dir) + ": " + errno_text(errno));
  }
  // Another user may have made the name first, as a folder of theirs or as a link to one.
  struct stat st {};
  // lstat, not stat, so that a link shows up as a link and fails the folder check even when it
  // points to a folder.
  if (::lstat(dir.c_str(), &st) != 0) return err(quoted(dir) + ": " + errno_text(errno));
  if (!S_ISDIR(st.st_mode))
    return err(quoted(dir) + " is " + kind_of(st.st_mode) + ", not a folder");
  if (st.st_uid != uid) {
    return err(quoted(dir) + " belongs to another user (uid " + std::to_string(st.st_uid) + ")");
  }
  // Ours (in a sticky /tmp nobody else can replace it), but opened up: close it again.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return err("cannot make " + quoted(dir) + " private: " + errno_text(errno));
  }
  return dir;
}

namespace {
// $TMPDIR, else $XDG_RUNTIME_DIR, when either is set.
std::optional<std::filesystem::path> temp_dir_from_environment() {
  for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
    auto v = env_raw(name);
    // A variable that is set but empty counts as unset, so the next name is tried.
    if (v && !v->empty()) return std::filesystem::path(*v);
  }
  return std::nullopt;
}
}  // namespace

Result<std::filesystem::path, std::string> temp_dir() {
  // A folder named by the environment is returned as it stands; only the fallback is created and
  // checked.
  if (auto chosen = temp_dir_from_environment()) return *chosen;
  return own_folder_in("/tmp");
}

Result<std::filesystem::path, std::string> own_temp_dir() {
  return own_folder_in(temp_dir_from_environment().value_or("/tmp"));
}

Result<UniqueFd, std::string> open_no_follow(const std::filesystem::path& path, int flags,
                                             unsigned mode) {
  // With O_NOFOLLOW a link in the last component makes the open fail. O_CLOEXEC keeps the
  // descriptor from passing to programs started later.
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return err(errno_text(errno));
  return UniqueFd(fd);
}

Result<std::string, ReadError> read_regular_file(const std::filesystem::path& path,
                                                 std::uint64_t limit, bool follow_links) {
  // Looked at before it is opened: opening some devices already does something.
  struct stat st {};
  if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    // Saved at once, because building the error text may change errno.
    const int e = errno;
    return err(ReadError{e == ENOENT ? ReadFailure::Missing : ReadFailure::Failed, errno_text(e)});
  }
  if (!S_ISREG(st.st_mode)) return err(not_regular(st.st_mode));
  // A file of exactly the limit is accepted.
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    return err(too_large(limit, static_cast<std::uint64_t>(st.st_size)));
  }
  // Without blocking, in case the name was replaced by a FIFO in between; checked again below.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) {
    const int e = errno;
    return err(ReadError{e == ENOENT ? ReadFailure::Missing : ReadFailure::Failed, errno_text(e)});
  }
  // Asks the open descriptor, not the name, so the answer is about the file that will really be
  // read.
  if (::fstat(fd.get(), &st) != 0) return err(ReadError{ReadFailure::Failed, errno_text(errno)});
  if (!S_ISREG(st.st_mode)) return err(not_regular(st.st_mode));
  std::string out;
  char buf[65536];
  // Reads to the end instead of relying on st_size, which may be out of date or, under /proc, 0.
  // With a limit of 100 and 90 bytes held, a read of 20 is refused before it is appended.
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(ReadError{ReadFailure::Failed, errno_text(errno)});
    }
    if (n == 0) break;
    // A file that grows while it is read stops at the limit.
    if (out.size() + static_cast<std::size_t>(n) > limit) return err(too_large(limit, {}));
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<std::string, std::string> read_file(const std::filesystem::path& path, bool follow_links) {
  // The largest possible limit means that neither size check can refuse the file.
  auto read = read_regular_file(path, std::numeric_limits<std::uint64_t>::max(), follow_links);
  if (!read) return err(std::move(read.error().text));
  return std::move(read).value();
}

namespace {
void warn_unusable(const std::filesystem::path& path, const std::string& why) {
  TQ_WARN(kTarget, "not reading " + quoted(path) + ": " + why + "; it counts as missing");
}
}  // namespace

std::optional<std::string> read_small_file(const std::filesystem::path& path, bool follow_links) {
  auto read = read_regular_file(path, SMALL_FILE_LIMIT, follow_links);
  if (read) return std::move(read).value();
  const ReadError& e = read.error();
  // Missing and Failed give no warning: an absent record is an ordinary case.
  if (e.failure == ReadFailure::NotRegular || e.failure == ReadFailure::TooLarge) {
    warn_unusable(path, e.text);
  }
  return std::nullopt;
}

std::optional<std::string> read_small_text_file(const std::filesystem::path& path,
                                                bool follow_links) {
  auto text = read_small_file(path, follow_links);
  // When read_small_file returned nothing it has already warned if needed, so this warns only
  // about text it did read.
  if (text && !utf8::is_valid(*text)) {
    warn_unusable(path, "not valid UTF-8");
    return std::nullopt;
  }
  return text;
}

Result<void, std::string> write_all(int fd, std::string_view bytes) {
  // Each pass drops what was accepted: if 4 of 10 bytes are written, the next call gets the other
  // 6. Empty input makes no call at all.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return err(errno_text(n < 0 ? errno : EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                            std::string_view bytes,
                                            std::optional<std::filesystem::path> temp) {
  // The default lies in the same folder as the target because rename cannot cross file systems; a
  // caller that passes its own temp must keep to that too.
  std::filesystem::path tmp = temp ? *temp : std::filesystem::path(path.string() + ".tmp");
  auto fd = open_no_follow(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!fd) return err(fd.error());
  auto written = write_all(fd.value().get(), bytes);
  // Flushed before the rename, so that the final name does not come to point at contents not yet
  // on disk. An earlier write error is kept and skips the flush.
  if (written && ::fsync(fd.value().get()) != 0) written = err(errno_text(errno));
  fd.value().reset();
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    // Kept before unlink, which may overwrite errno.
    int e = errno;
    ::unlink(tmp.c_str());
    return err(errno_text(e));
  }
  return {};
}

std::filesystem::path free_dated_name(const std::filesystem::path& dir, std::string_view prefix,
                                      std::string_view suffix,
                                      std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  // Room for six ints at their widest, which the compiler cannot rule out (-Wformat-truncation).
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d-%02d%02d%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string stem = (dir / std::string(prefix)).string() + stamp;
  std::filesystem::path name = stem + std::string(suffix);
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link also counts as taken. If
  // "old-2025-01-31-080509.json" exists, the next try is "old-2025-01-31-080509-2.json". The
  // number always goes onto the stem, so suffixes do not pile up.
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(name, ec)); ++n) {
    name = stem + "-" + std::to_string(n) + std::string(suffix);
  }
  return name;
}

Result<void, std::string> create_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  // Ancestors get the default permissions; only the last folder is made with 0700. A bare relative
  // name has no parent to create.
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return err(errno_text(ec.value()));
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  const int e = errno;
  // is_directory follows links, so a link to a folder is accepted as well.
  if (e == EEXIST && std::filesystem::is_directory(dir, ec)) return {};
  // A name taken by something other than a folder is reported as "Not a directory" rather than
  // "File exists".
  return err(errno_text(e == EEXIST ? ENOTDIR : e));
}

std::size_t make_private(const std::filesystem::path& root) {
  std::size_t changed = 0;
  auto tighten = [&](const std::filesystem::path& path, mode_t mode) {
    if ((mode & 077) == 0) return;
    // The mask keeps the owner's bits and the special bits: 0755 becomes 0700 and 0644 becomes
    // 0600. The owner's access stays, so the walk can still enter a folder after it was tightened.
    if (::chmod(path.c_str(), mode & 07700) == 0) ++changed;
  };
  struct stat st {};
  // The root itself may be a link the user made to a folder elsewhere; what is below is not
  // followed.
  if (::stat(root.c_str(), &st) != 0) return 0;
  tighten(root, st.st_mode);
  if (!S_ISDIR(st.st_mode)) return changed;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(
      root, std::filesystem::directory_options::skip_permission_denied, ec);
  for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Links are skipped because chmod would change their target, which may lie outside the root.
    if (::lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    tighten(it->path(), st.st_mode);
  }
  return changed;
}

std::string quoted(const std::filesystem::path& path) { return "\"" + path.native() + "\""; }

}  // namespace tq::base
