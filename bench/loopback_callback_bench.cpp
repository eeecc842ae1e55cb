// How long the browser's sign-in callback waits for the loopback responder's answer while other
// local clients hold connections to it: forty that say nothing and one that sends a byte of its
// request line every 20 ms. Reported: the time from connecting to the whole answer, per callback,
// on the system's clock, as the program runs it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "account/account_fixtures.h"
#include "account/login.h"
#include "base/channel.h"
#include "base/files.h"

namespace tq {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kCallback =
    "GET /auth?state=s&code=abc HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// The responder on its own thread, as the sign-in starts it, until the benchmark ends the
// attempt. Its clients' times are out of the run's reach, so the held clients stay held.
class Responder {
 public:
  Responder() {
    base::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), len);
    ::listen(listener.get(), 128);
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    ::fcntl(listener.get(), F_SETFL, ::fcntl(listener.get(), F_GETFL) | O_NONBLOCK);
    port_ = ntohs(addr.sin_port);

    auto [tx, rx] = base::make_channel<std::string>();
    forwarded_ = std::move(rx);
    auto forwarder = std::make_shared<login::DeepLinkForwarder>();
    forwarder->install(std::move(tx));
    login::LoopbackOptions options;
    options.forwarder = forwarder;
    options.read_timeout = 24h;
    options.lifetime = 24h;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
    attempt_ = base::UniqueFd(ends[1]);
    thread_ = std::thread(
        [fd = std::move(listener), options, attempt = base::UniqueFd(ends[0])]() mutable {
          login::serve_loopback_callback(std::move(fd), options, std::move(attempt));
        });
  }
  ~Responder() {
    attempt_.reset();
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  // Drops the forwarded callbacks, so that a long run holds none of them.
  void drain() {
    while (forwarded_.try_recv()) {
    }
  }

 private:
  std::uint16_t port_ = 0;
  base::UniqueFd attempt_;
  base::Receiver<std::string> forwarded_;
  std::thread thread_;
};

void CallbackBesideHeldClients(benchmark::State& state) {
  Responder responder;
  std::vector<base::UniqueFd> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(test::connect_loopback(responder.port()));
  base::UniqueFd trickling = test::connect_loopback(responder.port());
  std::atomic<bool> stop{false};
  std::thread trickler([&] {
    const std::string_view line = "GET /auth?code=slow HTTP/1.1";
    for (std::size_t i = 0; !stop.load(); i = (i + 1) % line.size()) {
      test::send_all(trickling.get(), line.substr(i, 1));
      std::this_thread::sleep_for(20ms);
    }
  });
  for (auto _ : state) {
    base::UniqueFd fd = test::connect_loopback(responder.port());
    test::send_all(fd.get(), kCallback);
    benchmark::DoNotOptimize(test::read_until_closed(fd.get()));
    state.PauseTiming();
    responder.drain();
    state.ResumeTiming();
  }
  stop.store(true);
  trickler.join();
}
BENCHMARK(CallbackBesideHeldClients)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tq

BENCHMARK_MAIN();
