/*
 * Makes mounts that stay within the test process: each factory first enters a private mount
 * namespace, once per process, then returns an OwnMount holding either the mounted folder or an
 * error. An empty dir_ means there is nothing to take down, which keeps moved-from, failed and
 * already removed values from unmounting.
 */
#include "support/own_mounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

namespace tq::test {

namespace {

bool write_proc(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  // The stream buffers the text, so a refusal by the kernel shows in its state only after the
  // flush.
  out.flush();
  return static_cast<bool>(out);
}

bool enter_namespace() {
  if (::unshare(CLONE_NEWNS) != 0) {
    // Not root: a user namespace of our own, in which this user may mount.
    const uid_t uid = ::geteuid();
    // Both ids are read before the user namespace is entered, where an unmapped id reads as the
    // overflow id.
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    (void)write_proc("/proc/self/setgroups", "deny");
    // Without privileges, gid_map can be written only after setgroups is denied. Each map keeps
    // one id unchanged: uid 1000 writes "1000 1000 1".
    if (!write_proc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !write_proc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
      return false;
    }
  }
  // What is mounted here stays here.
  return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

std::string errno_message(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

bool own_mount_namespace() {
  static const bool entered = enter_namespace();
  return entered;
}

OwnMount::OwnMount(std::filesystem::path dir, std::string error)
    : dir_(std::move(dir)), error_(std::move(error)) {}

// The exchange surely empties the source's dir_, so its destructor leaves the mount standing.
OwnMount::OwnMount(OwnMount&& other) noexcept
    : dir_(std::exchange(other.dir_, {})), error_(std::move(other.error_)) {}

OwnMount OwnMount::small_disk(const std::filesystem::path& dir, std::uint64_t bytes) {
  if (!own_mount_namespace()) return OwnMount({}, "no mount namespace of our own");
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    return OwnMount({}, errno_message("mount tmpfs"));
  }
  return OwnMount(dir, "");
}

OwnMount OwnMount::read_only(const std::filesystem::path& dir) {
  if (!own_mount_namespace()) return OwnMount({}, "no mount namespace of our own");
  // Linux ignores MS_RDONLY on the first bind call, so the folder is bound here and made read-only
  // by a remount.
  if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return OwnMount({}, errno_message("bind mount"));
  }
  OwnMount mount(dir, "");
  if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    mount.remove();
    return OwnMount({}, errno_message("remount read-only"));
  }
  return mount;
}

void OwnMount::remove() {
  // MNT_DETACH takes the mount out of the tree even while files in it are open.
  if (!dir_.empty()) ::umount2(dir_.c_str(), MNT_DETACH);
  dir_.clear();
}

OwnMount::~OwnMount() { remove(); }

std::filesystem::path fill_disk(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / "filler";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return path;
  const std::vector<char> block(64 * 1024, 'f');
  // A write that finds some room writes what fits; the next one finds none.
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  ::close(fd);
  return path;
}

}  // namespace tq::test
