// How fast the streaming client's audio reaches a recognition peer on loopback: a backlog of
// eleven frames recorded while the connection was made, which goes out at one frame per 12 ms
// pace tick (reported: from the connect call to the last frame at the peer; the pace alone
// accounts for 120 ms of it), and a live chunk with nothing queued (reported: from the
// microphone's send to the frame at the peer, the chunks 100 ms apart as the microphone's).

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "peers/recognition_peer.h"
#include "session/net.h"

namespace tq {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = peers::ClientFrame::Kind;

constexpr std::size_t kBacklog = 11;

// The peer and a wait for what it has received.
class Peer {
 public:
  Peer() {
    peer_.set_default_script(peers::final_on_stop("benchmark"));
    peer_.set_on_change([this] { changed_.notify_all(); });
  }
  std::string url() const { return peer_.url(); }
  // Waits (at most 15 s) until the first connection holds `count` audio frames; the arrival of
  // the last of them, or none.
  std::optional<Clock::time_point> frame_at(std::size_t count) {
    std::unique_lock lock(mutex_);
    std::optional<Clock::time_point> at;
    changed_.wait_for(lock, 15s, [&] {
      auto c = peer_.connections();
      if (c.empty()) return false;
      auto frames = c[0].of_kind(Kind::Binary);
      if (frames.size() < count) return false;
      at = frames[count - 1].at;
      return true;
    });
    return at;
  }
  bool wait_for_start() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 15s, [&] {
      auto c = peer_.connections();
      return !c.empty() && !c[0].texts().empty();
    });
  }

 private:
  peers::RecognitionPeer peer_;
  std::mutex mutex_;
  std::condition_variable changed_;
};

net::Session connect(Peer& peer, std::vector<std::uint8_t> prefix,
                     base::Receiver<net::AudioChunk> chunks,
                     base::Sender<net::SessionEvent> events) {
  return net::connect_with_audio_prefix(
      peer.url(), net::StartMsg("bench-token", "auto"), net::AudioPrefix{std::move(prefix), false},
      std::move(chunks), std::move(events), std::make_shared<net::RecordingSink>());
}

void BacklogOfElevenFrames(benchmark::State& state) {
  net::build_async_runtime();
  for (auto _ : state) {
    Peer peer;
    std::vector<std::uint8_t> prefix;
    for (std::size_t i = 0; i < kBacklog; ++i) prefix.insert(prefix.end(), net::kFrameBytes, 1);
    auto [mic, chunks] = base::make_channel<net::AudioChunk>();
    auto [events, ignored] = base::make_channel<net::SessionEvent>();
    const auto started = Clock::now();
    auto session = connect(peer, std::move(prefix), std::move(chunks), std::move(events));
    const auto last = peer.frame_at(kBacklog);
    if (!last) {
      state.SkipWithError("the backlog did not arrive");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(*last - started).count());
    session.send(net::SessionCommand::cancel());
  }
}
BENCHMARK(BacklogOfElevenFrames)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void LiveChunkToFrame(benchmark::State& state) {
  net::build_async_runtime();
  Peer peer;
  auto [mic, chunks] = base::make_channel<net::AudioChunk>();
  auto [events, ignored] = base::make_channel<net::SessionEvent>();
  auto session = connect(peer, {}, std::move(chunks), std::move(events));
  if (!peer.wait_for_start()) {
    state.SkipWithError("no connection");
    return;
  }
  std::size_t sent = 0;
  for (auto _ : state) {
    // As the microphone's chunks come, 100 ms apart: the pace tick after the last frame is due,
    // so what is measured is the wake-up by the chunk.
    std::this_thread::sleep_for(100ms);
    const auto at = Clock::now();
    mic.send(net::AudioChunk(net::kFrameBytes, static_cast<std::uint8_t>(sent)));
    const auto arrived = peer.frame_at(++sent);
    if (!arrived) {
      state.SkipWithError("the frame did not arrive");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(*arrived - at).count());
  }
  session.send(net::SessionCommand::cancel());
}
BENCHMARK(LiveChunkToFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);

}  // namespace
}  // namespace tq

BENCHMARK_MAIN();
