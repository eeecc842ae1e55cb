#pragma once
// Starts a program (the real talvo-quorl) as a child with its own environment and reads what it
// writes to standard error and output. Waiting is event-driven with a real-time limit.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tq::test {

class ChildProcess {
 public:
  // Standard input is `input` followed by its end, or /dev/null when there is none: a secret
  // the child needs reaches it there, never in its arguments.
  ChildProcess(const std::string& program, const std::map<std::string, std::string>& env,
               const std::vector<std::string>& args = {},
               const std::optional<std::string>& input = std::nullopt);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads output until it contains `needle`; false when the limit passes or the output ends.
  bool wait_for_output(const std::string& needle, std::chrono::milliseconds limit);
  // Reads until the child closes its output, then reaps it. The raw wait status, or nothing
  // when the limit passed first.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  void send_signal(int sig);
  const std::string& output() const { return output_; }
  pid_t pid() const { return pid_; }

 private:
  bool read_some(std::chrono::steady_clock::time_point deadline);
  std::string program_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  bool eof_ = false;
  bool reaped_ = false;
  std::string output_;
};

// The environment a test gives talvo-quorl: the given home, temp and runtime folders, the
// offscreen platform and no colour, plus PATH and the sanitizers' options where they are set.
std::map<std::string, std::string> program_env(const std::string& home, const std::string& tmp,
                                               const std::string& runtime);

// Starts the command line `argv` (its first word the program), each "{}" in a word standing for
// `file`: an application of a test's desktop that keeps what it receives there.
std::unique_ptr<ChildProcess> start_keeping_in(std::vector<std::string> argv,
                                               const std::string& file,
                                               const std::map<std::string, std::string>& env);

}  // namespace tq::test
