#include "base/temp_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace tq::base {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNamePrefix = "talvo-quorl-";
constexpr std::size_t kRandomLength = 6;  // mkdtemp's XXXXXX
constexpr const char* kLockName = "in-use.lock";
// A fresh folder an earlier sweep took for a leftover is given up and another one made.
constexpr int kCreateAttempts = 4;

bool is_lower_word(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// "talvo-quorl-<purpose>-XXXXXX", as create() names its folders.
bool is_folder_name(std::string_view name) {
  if (!name.starts_with(kNamePrefix) || name.size() < kNamePrefix.size() + kRandomLength + 2) {
    return false;
  }
  const std::string_view random = name.substr(name.size() - kRandomLength);
  const std::string_view purpose =
      name.substr(kNamePrefix.size(), name.size() - kNamePrefix.size() - kRandomLength - 1);
  if (name[name.size() - kRandomLength - 1] != '-' || !is_lower_word(purpose)) return false;
  for (char c : random) {
    if (!is_alnum(c)) return false;
  }
  return true;
}

// Whether `fd`, locked, is still the file named `name` in the folder `dir`: a sweep that took
// the lock first may have removed the folder, or be removing it.
bool still_named(int dir, int fd) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && held.st_nlink > 0 &&
         ::fstatat(dir, kLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

UniqueFd open_dir(const fs::path& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Takes the folder's lock when nobody holds it: the lock file is made when missing (a folder of
// an older version, or one a run was killed in before it made its lock), which also keeps its
// maker, if it is still making it, from taking it (it makes the file exclusively).
UniqueFd lock_unused(int dir) {
  UniqueFd lock(
      ::openat(dir, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!lock) return {};
  struct stat st {};
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(lock.get(), &st) != 0 ||
      !S_ISREG(st.st_mode) || !still_named(dir, lock.get())) {
    return {};
  }
  return lock;
}

}  // namespace

Result<PrivateTempFolder, std::string> PrivateTempFolder::create(std::string_view purpose) {
  if (!is_lower_word(purpose)) return err("not a folder purpose: \"" + std::string(purpose) + "\"");
  auto temp = temp_dir();
  if (!temp) return err(temp.error());
  const std::string pattern =
      (temp.value() / (std::string(kNamePrefix) + std::string(purpose) + "-XXXXXX")).string();
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string name = pattern;
    if (::mkdtemp(name.data()) == nullptr) return err(errno_text(errno));
    UniqueFd dir = open_dir(name);
    if (!dir) continue;
    UniqueFd lock(
        ::openat(dir.get(), kLockName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // Any failure here means a sweep has the folder: it is the sweep's to remove.
    if (lock && ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0 && still_named(dir.get(), lock.get())) {
      return PrivateTempFolder(fs::path(name), std::move(lock));
    }
  }
  return err(std::string("each new folder was removed by another program's clean-up"));
}

PrivateTempFolder::PrivateTempFolder(PrivateTempFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)) {}

PrivateTempFolder::~PrivateTempFolder() {
  if (path_.empty()) return;
  // Removed while the lock is held, so no sweep works on it meanwhile.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::vector<fs::path> remove_left_temp_folders() {
  std::vector<fs::path> removed;
  auto temp = temp_dir();
  if (!temp) return removed;
  std::error_code ec;
  for (fs::directory_iterator it(temp.value(), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    if (!is_folder_name(path.filename().string())) continue;
    UniqueFd dir = open_dir(path);
    struct stat st {};
    if (!dir || ::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    UniqueFd lock = lock_unused(dir.get());
    if (!lock) continue;
    std::error_code failed;
    fs::remove_all(path, failed);
    if (!failed) removed.push_back(path);
  }
  return removed;
}

}  // namespace tq::base
