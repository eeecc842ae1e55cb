// The command-line client of the control channel reading out ten megabytes: each iteration starts
// tq-control, which sends its command, reads the one-line answer (a pasteboard text of 10 MB, as
// the program writes it) and prints the text. The answer is made once and served from a thread of
// this program, so what is measured is the client alone. Goal: well under a second.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "spread.h"
#include "support/temp_home.h"

namespace {

// Answers every connection's first line with `answer`, until stopped.
class Server {
 public:
  Server(const std::string& path, std::string answer) : answer_(std::move(answer)) {
    listener_ = tq::base::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_.get(), 4) != 0) {
      listener_.reset();
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~Server() {
    stop_.store(true);
    if (listener_) ::shutdown(listener_.get(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }
  bool listening() const { return static_cast<bool>(listener_); }

 private:
  void serve() {
    while (!stop_.load()) {
      tq::base::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) return;
      char c = 0;
      while (::recv(client.get(), &c, 1, 0) == 1 && c != '\n') {
      }
      std::string_view rest = answer_;
      while (!rest.empty()) {
        ssize_t n = ::send(client.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
    }
  }

  std::string answer_;
  tq::base::UniqueFd listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_TenMegabyteReadOut(benchmark::State& state) {
  tq::test::TempHome home;
  const std::string socket = (home.runtime() / "readout.sock").string();
  std::string text;
  while (text.size() < 10 * 1024 * 1024) text += "Hello, 世界 ";
  Server server(socket, nlohmann::json({{"ok", true}, {"text", text}}).dump() + "\n");
  if (!server.listening()) {
    state.SkipWithError("cannot listen");
    return;
  }
  std::vector<std::string> args = {TQ_CONTROL_PATH, "--socket", socket, "--text", "pasteboard"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char path_env[] = "PATH=/usr/bin:/bin";
  char* envp[] = {path_env, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  tq::bench::Spread spread;
  for (auto _ : state) {
    pid_t pid = -1;
    int status = -1;
    const auto started = tq::bench::Spread::Clock::now();
    if (::posix_spawn(&pid, TQ_CONTROL_PATH, &actions, nullptr, argv.data(), envp) != 0 ||
        ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("tq-control failed");
      break;
    }
    spread.add(tq::bench::Spread::Clock::now() - started);
  }
  spread.report(state);
  posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(BM_TenMegabyteReadOut)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
