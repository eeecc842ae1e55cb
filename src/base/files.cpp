#include "base/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/env.h"

namespace tq::base {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = o.release();
  }
  return *this;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string errno_text(int code) {
  char buf[256];
  // The GNU variant returns the message, possibly not in buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

std::filesystem::path temp_dir() {
  for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
    auto v = env_raw(name);
    if (v && !v->empty()) return *v;
  }
  return "/tmp";
}

Result<UniqueFd, std::string> open_no_follow(const std::filesystem::path& path, int flags,
                                             unsigned mode) {
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return err(errno_text(errno));
  return UniqueFd(fd);
}

Result<std::string, std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(errno_text(errno));
  UniqueFd owner(fd);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

namespace {
Result<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}
}  // namespace

Result<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                            std::string_view bytes,
                                            std::optional<std::filesystem::path> temp) {
  std::filesystem::path tmp = temp ? *temp : std::filesystem::path(path.string() + ".tmp");
  auto fd = open_no_follow(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!fd) return err(fd.error());
  auto written = write_all(fd.value().get(), bytes);
  if (written && ::fsync(fd.value().get()) != 0) written = err(errno_text(errno));
  fd.value().reset();
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return err(errno_text(e));
  }
  return {};
}

}  // namespace tq::base
