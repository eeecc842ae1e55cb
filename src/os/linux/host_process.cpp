/*
 * Starts child processes, collects the output of short ones, and plays sounds with a chain of
 * fallback players. Children start through start_child, which leaves the reaping to its caller:
 * run_host reaps in place, while start_handing_over leaves it to a detached thread. That thread
 * and the HostChild given to the caller share a Run, whose mutex orders kills, reaping,
 * replacement and the failure callback. For a sound, the servers are probed, the players ordered
 * and looked up on the path, and the list handed to that same machinery.
 */
#include "os/linux/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/env.h"
#include "base/files.h"
#include "base/log.h"

extern char** environ;

namespace tq::os::linux_desktop {
namespace {

constexpr std::string_view kPlayerTarget = "talvo_quorl_client::os";

using Clock = std::chrono::steady_clock;

// The children tried one after the other, each reaped before the next starts: the pid of the
// one running, reaped only under the lock, so a kill never hits a reused pid.
struct Run {
  std::mutex mutex;
  pid_t pid = -1;
  bool exited = false;
  // Stays set once kill() was called: no further player starts and no failure is reported after
  // it.
  bool killed = false;
  // Set only when no replacement could start; from then on when_failed runs its callback itself.
  bool failed = false;
  std::function<void()> on_failed;
};

class HostChild final : public ChildProcess {
 public:
  explicit HostChild(std::shared_ptr<Run> run) : run_(std::move(run)) {}
  void kill() override {
    std::lock_guard lock(run_->mutex);
    // Set even when the child has already ended, so a kill that arrives before the waiting thread
    // takes the lock still prevents the hand-over.
    run_->killed = true;
    if (!run_->exited) ::kill(run_->pid, SIGTERM);
  }
  void when_failed(std::function<void()> failed) override {
    {
      std::lock_guard lock(run_->mutex);
      // Checked under the lock that also guards setting `failed`, so the callback is either stored
      // in time for the waiting thread or run below, not lost between the two.
      if (!run_->failed) {
        run_->on_failed = std::move(failed);
        return;
      }
    }
    // Runs on the caller's thread with the lock released, so the callback may itself call kill().
    if (failed) failed();
  }

 private:
  std::shared_ptr<Run> run_;
};

std::optional<std::string> find_on_path(const char* name) {
  auto path = base::env_raw("PATH");
  if (!path) return std::nullopt;
  std::size_t start = 0;
  while (start <= path->size()) {
    std::size_t end = path->find(':', start);
    if (end == std::string::npos) end = path->size();
    std::string dir = path->substr(start, end - start);
    // Empty entries are skipped: "/usr/bin::/bin" searches two folders, and an empty PATH none.
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Waits until the child has ended, leaving it unreaped: until `reap`, its pid stays its own, so
// a kill meanwhile can only reach it.
void wait_for_end(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Starts the first of `tries` that starts; `next` becomes the index after it.
base::Result<pid_t, std::string> start_from(const std::vector<Argv>& tries, std::size_t& next) {
  std::string reason = "nothing to start";
  while (next < tries.size()) {
    // `next` moves on before the outcome is known, so a program that failed to start is not tried
    // again; `next - 1` is the one just tried. If all fail, only the last reason is returned.
    auto pid = start_child(tries[next++]);
    if (pid) return pid.value();
    reason = tries[next - 1][0] + ": " + pid.error();
  }
  return base::err(reason);
}

// One child of `tries` at a time: where one exits with an error within `hand_over` of its
// start, the next that starts takes over; the run fails when none is left.
base::Result<std::unique_ptr<ChildProcess>, std::string> start_handing_over(
    std::vector<Argv> tries, Clock::duration hand_over) {
  std::size_t next = 0;
  auto first = start_from(tries, next);
  if (!first) return base::err(first.error());
  auto run = std::make_shared<Run>();
  run->pid = first.value();
  // The thread holds its own share of the Run, so the child is still reaped after the caller has
  // dropped its HostChild. Dropping that object does not end the child.
  std::thread([run, tries = std::move(tries), next, hand_over]() mutable {
    Clock::time_point started = Clock::now();
    for (;;) {
      // Read without the lock because after the start only this thread changes `pid`. Waiting
      // under the lock would block kill() for the child's whole life.
      wait_for_end(run->pid);
      const bool quick = Clock::now() - started < hand_over;
      std::function<void()> failed;
      {
        // Reaping and starting the replacement happen under one lock, so kill() finds either a
        // child not yet reaped, a run marked as exited, or the new child's pid.
        std::lock_guard lock(run->mutex);
        const int status = reap(run->pid);
        run->exited = true;
        const bool error = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
        // With a hand-over of 500 ms, exit code 1 after 120 ms goes on to the next player, while
        // the same code after 800 ms ends the run with no failure reported. Death by a signal
        // counts as an error too.
        if (run->killed || !error || !quick) return;
        const std::string& gone = tries[next - 1][0];
        if (auto pid = start_from(tries, next)) {
          TQ_INFO(kPlayerTarget,
                  gone + " ended with an error at once; " + tries[next - 1][0] + " takes over");
          run->pid = pid.value();
          run->exited = false;
          started = Clock::now();
          continue;
        }
        run->failed = true;
        // Taken out under the lock but called after it is released, since the callback may call
        // back into the HostChild and the mutex is not recursive.
        failed = std::move(run->on_failed);
      }
      if (failed) failed();
      return;
    }
  }).detach();
  return std::unique_ptr<ChildProcess>(std::make_unique<HostChild>(std::move(run)));
}

// Whether a server listens on the Unix socket `path` (a connection is taken and dropped).
bool answers(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = path.string();
  // The name must fit with its terminating zero; one that does not counts as not answering.
  if (name.empty() || name.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  // A listener whose queue is full still answers.
  const bool connected = rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
  ::close(fd);
  return connected;
}

// A variable that is empty counts as unset. With XDG_RUNTIME_DIR=/run/user/1000 and neither
// override set, "pulse/native" becomes /run/user/1000/pulse/native.
std::optional<std::filesystem::path> runtime_path(const char* variable, const char* fallback) {
  auto dir = base::env_raw(variable);
  if (!dir || dir->empty()) dir = base::env_raw("XDG_RUNTIME_DIR");
  if (!dir || dir->empty()) return std::nullopt;
  return std::filesystem::path(*dir) / fallback;
}

}  // namespace

base::Result<pid_t, std::string> start_child(const Argv& argv, const StartOptions& options) {
  if (argv.empty() || argv[0].empty()) return base::err(std::string("no program given"));
  std::vector<char*> args;
  // The pointers borrow the strings of `argv`, which need to live only until posix_spawnp returns;
  // the cast is there for its signature, and it does not write to them.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  // A list that is present but empty gives the child an empty environment; only an absent one
  // passes on the program's own.
  if (options.environment) {
    for (const auto& e : *options.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.input == Stream::Null) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  // A given descriptor replaces standard output alone; standard error still follows `output`. The
  // duplicate loses the close-on-exec flag, so it stays open in the child when the original
  // closes.
  if (options.standard_output >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.standard_output, STDOUT_FILENO);
  } else if (options.output == Stream::Null) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (options.output == Stream::Null) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(),
                                options.environment ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (rc != 0) return base::err(base::errno_text(rc));
  return pid;
}

base::Result<ProcessOutput, std::string> run_host(const Argv& argv,
                                                  std::chrono::milliseconds limit) {
  int out[2];
  // Close-on-exec keeps other children started meanwhile from inheriting the writing end, which
  // would hold back the end of file awaited below.
  if (::pipe2(out, O_CLOEXEC) != 0) return base::err(base::errno_text(errno));
  base::UniqueFd reading(out[0]);
  StartOptions options;
  // This process must close its own copy once the child is started, or the read loop would never
  // see the end of the output.
  options.standard_output = out[1];
  auto started = start_child(argv, options);
  ::close(out[1]);
  if (!started) return base::err(started.error());
  const pid_t pid = started.value();
  std::string text;
  const auto deadline = Clock::now() + limit;
  bool timed_out = false;
  for (;;) {
    // Worked out afresh each round, so output arriving in pieces does not extend the limit. The
    // cast drops fractions, so less than one millisecond left counts as none.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{reading.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) break;
    // Nothing to read yet: a read now would wait past the limit.
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(reading.get(), buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Zero means that no writing end is open any more, the normal way out of the loop.
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // The child is not reaped yet, so the pid is still its own. The kill comes first because the
  // reap below waits for the child to end.
  if (timed_out) ::kill(pid, SIGKILL);
  const int status = reap(pid);
  if (timed_out) {
    return base::err(argv[0] + " did not end within " + std::to_string(limit.count()) +
                     " ms and was ended");
  }
  // A child ended by a signal has no exit code and is given as -1.
  return ProcessOutput{WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::move(text)};
}

base::Result<std::unique_ptr<ChildProcess>, std::string> spawn_host(const Argv& argv) {
  // One child, failed whenever it ends with an error.
  return start_handing_over({argv}, Clock::duration::max());
}

SoundServers answering_sound_servers() {
  SoundServers servers;
  std::string remote = base::env_raw("PIPEWIRE_REMOTE").value_or("");
  if (remote.empty()) remote = "pipewire-0";
  // An absolute path is probed as it stands; a bare name is looked for in the runtime folder.
  if (remote.front() == '/') {
    servers.pipewire = answers(remote);
  } else if (auto socket = runtime_path("PIPEWIRE_RUNTIME_DIR", remote.c_str())) {
    servers.pipewire = answers(*socket);
  }
  // PULSE_SERVER may name several servers, or one on the network: those are taken as answering
  // (paplay finds out, and hands over when it cannot).
  const std::string pulse = base::env_raw("PULSE_SERVER").value_or("");
  // Only a single local socket can be probed: "unix:/tmp/pulse" is tried as /tmp/pulse, the five
  // characters of the prefix dropped.
  if (pulse.starts_with("unix:") && pulse.find(' ') == std::string::npos) {
    servers.pulseaudio = answers(pulse.substr(5));
  } else if (!pulse.empty()) {
    servers.pulseaudio = true;
  } else if (auto socket = runtime_path("XDG_RUNTIME_DIR", "pulse/native")) {
    servers.pulseaudio = answers(*socket);
  }
  return servers;
}

std::vector<std::string> player_order(SoundServers servers) {
  // PipeWire wins when both answer. With PulseAudio alone the order is paplay, pw-play, aplay.
  const char* first = servers.pipewire ? "pw-play" : servers.pulseaudio ? "paplay" : "aplay";
  std::vector<std::string> order{first};
  for (const char* name : {"pw-play", "paplay", "aplay"}) {
    if (name != std::string_view(first)) order.emplace_back(name);
  }
  return order;
}

base::Result<std::unique_ptr<ChildProcess>, std::string> play_with_hand_over(
    const std::vector<std::string>& players, const std::string& path,
    std::chrono::milliseconds hand_over) {
  std::vector<Argv> tries;
  for (const std::string& player : players) tries.push_back({player, path});
  // Caught here to give a clearer reason than the "nothing to start" that an empty list would
  // bring.
  if (tries.empty()) return base::err(std::string("no sound player installed"));
  return start_handing_over(std::move(tries), hand_over);
}

base::Result<std::unique_ptr<ChildProcess>, std::string> play_sound(const std::string& path) {
  std::vector<std::string> installed;
  // The servers are probed for each sound, so one that started or went away since the last is
  // taken into account. Players not found on the path drop out and the rest keep their order.
  for (const std::string& name : player_order(answering_sound_servers())) {
    if (auto found = find_on_path(name.c_str())) installed.push_back(*found);
  }
  return play_with_hand_over(installed, path);
}

std::optional<std::string> url_opener() { return find_on_path("xdg-open"); }

}  // namespace tq::os::linux_desktop
