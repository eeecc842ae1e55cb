// The microphone callback's work per buffer: down-mix, resampling to 16 kHz, the level meter and
// the cutting into chunks, measured in multiples of real time on one core.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <type_traits>
#include <vector>

#include "session/audio.h"
#include "spread.h"

namespace {

using tq::audio::CaptureState;
using tq::audio::Chunk;
using tq::audio::LevelSample;

template <class Sample>
void run_capture(benchmark::State& bench, double rate, unsigned channels) {
  // 10 ms buffers of a 440 Hz tone at half scale, as a device would deliver them.
  const auto frames = static_cast<std::size_t>(rate / 100);
  std::vector<Sample> buffer(frames * channels);
  for (std::size_t f = 0; f < frames; ++f) {
    double v = 0.5 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(f) / rate);
    for (unsigned c = 0; c < channels; ++c) {
      if constexpr (std::is_same_v<Sample, float>) {
        buffer[f * channels + c] = static_cast<float>(v);
      } else {
        buffer[f * channels + c] = static_cast<std::int16_t>(v * 32767);
      }
    }
  }
  auto [chunks_tx, chunks_rx] = tq::base::make_channel<Chunk>();
  auto [levels_tx, levels_rx] = tq::base::make_channel<LevelSample>();
  CaptureState state(std::move(chunks_tx), std::move(levels_tx), 1, rate, channels);
  tq::bench::Spread spread;
  for (auto _ : bench) {
    spread.time([&] {
      state.process(std::span<const Sample>(buffer));
      while (chunks_rx.try_recv()) {
      }
      while (levels_rx.try_recv()) {
      }
    });
  }
  spread.report(bench);
  // Seconds of audio per second of wall time: how many times faster than real time.
  bench.counters["x_realtime"] = benchmark::Counter(0.01 * static_cast<double>(bench.iterations()),
                                                    benchmark::Counter::kIsRate);
}

void BM_Capture48kStereoFloat(benchmark::State& bench) { run_capture<float>(bench, 48'000, 2); }
void BM_Capture44k1MonoFloat(benchmark::State& bench) { run_capture<float>(bench, 44'100, 1); }
void BM_Capture16kMonoInt16(benchmark::State& bench) {
  run_capture<std::int16_t>(bench, 16'000, 1);
}

BENCHMARK(BM_Capture48kStereoFloat);
BENCHMARK(BM_Capture44k1MonoFloat);
BENCHMARK(BM_Capture16kMonoInt16);

}  // namespace

BENCHMARK_MAIN();
