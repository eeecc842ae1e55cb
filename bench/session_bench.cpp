// What a live dictation costs the client: one session streams 60 seconds of audio at the
// microphone's pace to a recognition peer on loopback. Reported: the CPU time of the runtime's
// worker threads per second of audio (as a share of one core) and the time from the start
// command to the arrival of the first audio frame.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "base/channel.h"
#include "peers/recognition_peer.h"
#include "session/net.h"
#include "support/manual_executor.h"

namespace tq {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kAudioSeconds = 60;
constexpr auto kChunkEvery = 100ms;

// CPU time, in nanoseconds, of every thread of this process with the given name.
std::uint64_t cpu_ns_of_threads(const std::string& name) {
  std::uint64_t total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string comm_name;
    std::getline(comm, comm_name);
    if (comm_name != name) continue;
    std::ifstream sched(task.path() / "schedstat");
    std::uint64_t on_cpu = 0;
    sched >> on_cpu;
    total += on_cpu;
  }
  return total;
}

// The controller's side: events land here and the benchmark waits for the stream's end.
struct EventWaiter {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
  bool got_final = false;
};

void StreamSixtySecondsAtRealPace(benchmark::State& state) {
  for (auto _ : state) {
    peers::RecognitionPeer peer;
    peer.set_default_script(peers::final_on_stop("benchmark"));
    std::mutex frames_mutex;
    std::condition_variable frames_changed;
    peer.set_on_change([&] { frames_changed.notify_all(); });

    test::ManualExecutor main_thread;
    EventWaiter waiter;
    auto [events_tx, events_rx] = base::make_channel<net::SessionEvent>();
    events_rx.subscribe(
        main_thread,
        [&](net::SessionEvent e) {
          std::lock_guard lock(waiter.mutex);
          waiter.got_final =
              waiter.got_final || std::holds_alternative<net::SessionEvent::Final>(e.value);
        },
        [&] {
          std::lock_guard lock(waiter.mutex);
          waiter.ended = true;
          waiter.changed.notify_all();
        });

    net::build_async_runtime();
    const auto cpu_before = cpu_ns_of_threads("talvo-quorl-net");

    auto [mic, chunks] = base::make_channel<net::AudioChunk>();
    // The first 100 ms were recorded while the connection was being made.
    mic.send(net::AudioChunk(net::kFrameBytes, 1));
    const auto started = Clock::now();
    auto session = net::connect_with_audio_prefix(peer.url(), net::StartMsg("bench-token", "auto"),
                                                  {}, std::move(chunks), std::move(events_tx),
                                                  std::make_shared<net::RecordingSink>());

    std::thread microphone([mic = std::move(mic), started]() mutable {
      for (int i = 1; i < kAudioSeconds * 10; ++i) {
        std::this_thread::sleep_until(started + i * kChunkEvery);
        mic.send(net::AudioChunk(net::kFrameBytes, static_cast<std::uint8_t>(i)));
      }
      std::this_thread::sleep_until(started + kAudioSeconds * 10 * kChunkEvery);
    });

    {
      std::unique_lock lock(frames_mutex);
      frames_changed.wait_for(lock, 15s, [&] {
        auto c = peer.connections();
        return !c.empty() && !c[0].binary_sizes().empty();
      });
    }
    auto conns = peer.connections();
    const auto first_frame_at = conns.empty() || conns[0].binary_sizes().empty()
                                    ? Clock::now()
                                    : conns[0].of_kind(peers::ClientFrame::Kind::Binary).front().at;

    microphone.join();
    session.send(net::SessionCommand::stop());
    for (;;) {
      main_thread.run_until_idle();
      std::unique_lock lock(waiter.mutex);
      if (waiter.ended) break;
      waiter.changed.wait_for(lock, 10ms);
    }
    const auto cpu_after = cpu_ns_of_threads("talvo-quorl-net");

    const double cpu_s = static_cast<double>(cpu_after - cpu_before) / 1e9;
    const auto frames = peer.connections().at(0).binary_sizes().size();
    if (!waiter.got_final || frames != static_cast<std::size_t>(kAudioSeconds * 10)) {
      state.SkipWithError("the take did not complete");
      return;
    }
    state.counters["audio_s"] = kAudioSeconds;
    state.counters["cpu_ms"] = cpu_s * 1e3;
    state.counters["cpu_ms_per_audio_s"] = cpu_s * 1e3 / kAudioSeconds;
    state.counters["core_pct"] = cpu_s / kAudioSeconds * 100.0;
    state.counters["first_frame_ms"] =
        std::chrono::duration<double, std::milli>(first_frame_at - started).count();
  }
}

BENCHMARK(StreamSixtySecondsAtRealPace)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace tq

BENCHMARK_MAIN();
