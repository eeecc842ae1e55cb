#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace tq::test {
namespace {

// Under scripts/sanitize, GCC's undefined-behaviour runtime writes a report on the program's
// output whatever log_path says (its call that would open the log reaches AddressSanitizer's
// runtime instead): a child's report fails the test that started it, read or not.
void fail_on_undefined_behaviour(const std::string& program, const std::string& output) {
  if (output.find(": runtime error: ") == std::string::npos) return;
  ADD_FAILURE() << program << " met undefined behaviour:\n" << output;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program,
                           const std::map<std::string, std::string>& env,
                           const std::vector<std::string>& args,
                           const std::optional<std::string>& input) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int in[2] = {-1, -1};
  if (input) {
    // The whole input waits in the pipe before the child starts; it is never large.
    bool written =
        input->size() <= 4096 && ::pipe2(in, O_CLOEXEC) == 0 &&
        ::write(in[1], input->data(), input->size()) == static_cast<ssize_t>(input->size());
    for (int fd : {in[1], written ? -1 : in[0], written ? -1 : fds[0], written ? -1 : fds[1]}) {
      if (fd >= 0) ::close(fd);
    }
    if (!written) throw std::runtime_error("cannot prepare the standard input of " + program);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input) {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);

  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (in[0] >= 0) ::close(in[0]);
  if (rc != 0) {
    ::close(fds[0]);
    throw std::runtime_error("posix_spawn failed for " + program);
  }
  out_fd_ = fds[0];
  program_ = program;
}

ChildProcess::~ChildProcess() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
  }
  // What the child wrote and nobody read is still in the pipe (a moment more, if a process it
  // started holds the pipe open).
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  while (read_some(until)) {
  }
  fail_on_undefined_behaviour(program_, output_);
  if (out_fd_ >= 0) ::close(out_fd_);
}

bool ChildProcess::read_some(std::chrono::steady_clock::time_point deadline) {
  if (eof_) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{out_fd_, POLLIN, 0};
  int r = ::poll(&p, 1, static_cast<int>(left.count()));
  if (r < 0 && errno == EINTR) return true;
  if (r <= 0) return false;
  char buf[4096];
  ssize_t n = ::read(out_fd_, buf, sizeof buf);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  output_.append(buf, static_cast<std::size_t>(n));
  return true;
}

bool ChildProcess::wait_for_output(const std::string& needle, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (output_.find(needle) == std::string::npos) {
    if (!read_some(deadline)) return output_.find(needle) != std::string::npos;
  }
  return true;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!eof_) {
    if (!read_some(deadline) && !eof_) return std::nullopt;
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  reaped_ = true;
  return status;
}

void ChildProcess::send_signal(int sig) { ::kill(pid_, sig); }

std::map<std::string, std::string> program_env(const std::string& home, const std::string& tmp,
                                               const std::string& runtime) {
  std::map<std::string, std::string> env{
      {"HOME", home},
      {"TMPDIR", tmp},
      {"XDG_RUNTIME_DIR", runtime},
      {"QT_QPA_PLATFORM", "offscreen"},
      {"NO_COLOR", "1"},
  };
  if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  // Under scripts/sanitize the program is sanitized too, and needs the same options as the test
  // (where its reports go, what is suppressed): without them a report would be lost in its output.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  return env;
}

std::unique_ptr<ChildProcess> start_keeping_in(std::vector<std::string> argv,
                                               const std::string& file,
                                               const std::map<std::string, std::string>& env) {
  for (auto& a : argv) {
    if (auto at = a.find("{}"); at != std::string::npos) a.replace(at, 2, file);
  }
  const std::string program = argv.front();
  argv.erase(argv.begin());
  return std::make_unique<ChildProcess>(program, env, argv);
}

}  // namespace tq::test
