#pragma once
// The spread of a benchmark's iterations: each iteration's own span, reported as the counters
// p50_ms (the median) and p95_ms (the 95th percentile) beside Google Benchmark's mean, so a
// figure on a busy machine shows its slow tail and not only its average.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace tq::bench {

class Spread {
 public:
  using Clock = std::chrono::steady_clock;

  void add(Clock::duration span) {
    add_ms(std::chrono::duration<double, std::milli>(span).count());
  }
  void add_ms(double ms) { spans_ms_.push_back(ms); }

  // Runs `body` and keeps its span.
  template <class F>
  void time(F&& body) {
    const Clock::time_point start = Clock::now();
    body();
    add(Clock::now() - start);
  }

  bool empty() const { return spans_ms_.empty(); }

  // The nearest-rank percentile, `q` in (0, 1]; 0 when nothing was kept.
  double percentile(double q) const {
    if (spans_ms_.empty()) return 0;
    std::vector<double> sorted = spans_ms_;
    std::sort(sorted.begin(), sorted.end());
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
  }

  void report(benchmark::State& state) const {
    if (spans_ms_.empty()) return;
    state.counters["p50_ms"] = percentile(0.5);
    state.counters["p95_ms"] = percentile(0.95);
    state.counters["max_ms"] = percentile(1.0);
  }

 private:
  std::vector<double> spans_ms_;
};

}  // namespace tq::bench
