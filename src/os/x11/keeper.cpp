#include "os/x11/keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/log.h"

namespace tq::os::x11 {
namespace {

constexpr std::string_view kTarget = "talvo_quorl_client::clipboard";

// The keeper beside the program's executable, as the build and the install put it.
constexpr char kKeeperName[] = "talvo-quorl-clipboard";
// How long the quit waits for the keeper to hold the clipboard, at the most.
constexpr std::chrono::milliseconds kKeeperBound{2000};

void append_length(std::string& out, std::size_t size) {
  const auto length = static_cast<std::uint32_t>(size);
  out.append(reinterpret_cast<const char*>(&length), sizeof(length));
}

// The keeper's records: the selection's letter, then the name and the bytes after their lengths.
void append_records(std::string& out, char selection, const std::vector<KeptFormat>& formats) {
  for (const auto& f : formats) {
    out.push_back(selection);
    append_length(out, f.name.size());
    out.append(f.name);
    append_length(out, f.data.size());
    out.append(f.data);
  }
}

bool write_unsignalled(int fd, const std::string& data,
                       std::chrono::steady_clock::time_point until) {
  std::size_t done = 0;
  while (done < data.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLOUT, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno != EINTR && errno != EAGAIN) return false;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes all of `data` to `fd` unless `until` comes first. A keeper that ended meanwhile must
// not end the program with SIGPIPE: the signal is blocked for the write and taken after it.
bool write_within(int fd, const std::string& data, std::chrono::steady_clock::time_point until) {
  sigset_t pipe_signal, before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  const bool written = write_unsignalled(fd, data, until);
  const timespec none{};
  while (sigtimedwait(&pipe_signal, nullptr, &none) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return written;
}

// Whether the keeper said "ready" on `fd` before `until`.
bool ready_within(int fd, std::chrono::steady_clock::time_point until) {
  std::string said;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    said.append(buffer, static_cast<std::size_t>(n));
    if (said.find("ready\n") != std::string::npos) return true;
  }
}

// Starts the keeper in a session of its own (a signal to the program's group does not reach
// it), its input and output pipes of the caller's; its pid, or none.
std::optional<pid_t> start_keeper(const std::filesystem::path& path, KeeperRoad road, int& input,
                                  int& output) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (::pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  const std::string program = path.string();
  std::string wayland = "--wayland";
  char* argv[] = {const_cast<char*>(program.c_str()),
                  road == KeeperRoad::Wayland ? wayland.data() : nullptr, nullptr};
  pid_t pid = 0;
  const int failed = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  if (failed != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return std::nullopt;
  }
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  input = in[1];
  output = out[0];
  return pid;
}

}  // namespace

bool hand_to_keeper(const KeptSelections& kept, KeeperRoad road) {
  std::string records;
  append_records(records, 'C', kept.clipboard);
  append_records(records, 'P', kept.primary);
  if (records.empty()) return true;
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path keeper = exe.parent_path() / kKeeperName;
  if (ec || ::access(keeper.c_str(), X_OK) != 0) {
    TQ_WARN(kTarget, "clipboard after quit: no " + std::string(kKeeperName) + " beside " +
                         exe.string() + " → the clipboard goes with the program");
    return false;
  }
  int input = -1, output = -1;
  const auto pid = start_keeper(keeper, road, input, output);
  if (!pid) {
    TQ_WARN(kTarget, "clipboard after quit: " + keeper.string() +
                         " did not start → the clipboard goes with the program");
    return false;
  }
  const auto until = std::chrono::steady_clock::now() + kKeeperBound;
  const bool written = write_within(input, records, until);
  ::close(input);
  const bool ready = written && ready_within(output, until);
  ::close(output);
  if (!ready) {
    ::kill(*pid, SIGKILL);
    (void)::waitpid(*pid, nullptr, 0);
    TQ_WARN(kTarget, "clipboard after quit: the keeper did not take it within " +
                         std::to_string(kKeeperBound.count()) +
                         " ms → the clipboard goes with the program");
    return false;
  }
  TQ_INFO(kTarget, std::string("clipboard after quit: kept by ") + kKeeperName + " (pid " +
                       std::to_string(*pid) + ")" +
                       (kept.clipboard.empty() ? ", PRIMARY only" : ""));
  return true;
}

}  // namespace tq::os::x11
