// The screen terms: building the word segmenter from the dictionaries compiled into the program,
// beside cppjieba loading the same dictionaries straight from its files (time and resident
// memory, each build in a fresh child process), and keyword extraction on 20,000 characters of
// mixed Chinese and English text.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "context/screen_terms.h"
#include "cppjieba/DictTrie.hpp"
#include "cppjieba/HMMModel.hpp"
#include "cppjieba/KeywordExtractor.hpp"
#include "cppjieba/MixSegment.hpp"
#include "spread.h"

namespace {

namespace screen_terms = tq::screen_terms;
using Clock = std::chrono::steady_clock;

// kB of VmRSS or VmHWM from /proc/self/status.
long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0)
      return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}

struct BuildFigures {
  double seconds = 0;
  double resident_mb = 0;  // kept after the build
  double peak_mb = 0;      // the most resident during it
  int ok = 0;
};

// Runs `build` in a child process, so that every build starts from nothing and its memory is its
// own, and reports what the child measured.
BuildFigures in_child(const std::function<bool()>& build) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    BuildFigures f;
    long before = status_kb("VmRSS:");
    auto start = Clock::now();
    f.ok = build() ? 1 : 0;
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    f.resident_mb = static_cast<double>(status_kb("VmRSS:") - before) / 1024.0;
    f.peak_mb = static_cast<double>(status_kb("VmHWM:") - before) / 1024.0;
    (void)!write(fds[1], &f, sizeof f);
    _exit(0);
  }
  close(fds[1]);
  BuildFigures f;
  if (read(fds[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) f = {};
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return f;
}

void report(benchmark::State& state, const std::function<bool()>& build) {
  double resident = 0;
  double peak = 0;
  tq::bench::Spread spread;
  for (auto _ : state) {
    BuildFigures f = in_child(build);
    if (!f.ok) {
      state.SkipWithError("the segmenter could not be built");
      return;
    }
    state.SetIterationTime(f.seconds);
    spread.add_ms(f.seconds * 1e3);
    resident += f.resident_mb;
    peak += f.peak_mb;
  }
  spread.report(state);
  state.counters["resident_mb"] = benchmark::Counter(resident, benchmark::Counter::kAvgIterations);
  state.counters["peak_mb"] = benchmark::Counter(peak, benchmark::Counter::kAvgIterations);
}

void BM_WarmUpFromEmbeddedDictionaries(benchmark::State& state) {
  report(state, [] { return !screen_terms::segmenter_warm() && screen_terms::warm_up().ok(); });
}
BENCHMARK(BM_WarmUpFromEmbeddedDictionaries)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// What the program builds, loaded the way cppjieba does it: one file after the other, from the
// dictionary folder of the cppjieba sources. The build names that folder: a path made from
// __FILE__ is relative to the build folder wherever ccache compiled the file under its base_dir,
// and so wrong from any other working directory.
void BM_WarmUpCppjiebaFromFiles(benchmark::State& state) {
  const std::string dir = TQ_CPPJIEBA_DICT_DIR "/";
  for (const char* name : {"jieba.dict.utf8", "hmm_model.utf8", "idf.utf8", "stop_words.utf8"}) {
    if (!std::filesystem::is_regular_file(dir + name)) {
      state.SkipWithError(("no dictionary file " + dir + name).c_str());
      return;
    }
  }
  report(state, [&dir] {
    auto* trie = new cppjieba::DictTrie(dir + "jieba.dict.utf8");
    auto* model = new cppjieba::HMMModel(dir + "hmm_model.utf8");
    auto* extractor =
        new cppjieba::KeywordExtractor(trie, model, dir + "idf.utf8", dir + "stop_words.utf8");
    auto* tagger = new cppjieba::MixSegment(trie, model);
    benchmark::DoNotOptimize(extractor);
    benchmark::DoNotOptimize(tagger);
    return true;  // the child exits with them
  });
}
BENCHMARK(BM_WarmUpCppjiebaFromFiles)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

std::size_t char_count(const std::string& s) {
  std::size_t n = 0;
  for (char b : s) n += (static_cast<unsigned char>(b) & 0xC0) != 0x80;
  return n;
}

// 20,000 characters of a chat and a design document, Chinese with English names and code.
std::string mixed_text() {
  const std::vector<std::string> lines = {
      "今天下午我们在北京的会议室讨论了Kubernetes集群的部署方案，张伟负责数据库迁移。",
      "The release train for v2.%d ships on Friday; please review PR #%d before standup.",
      "上海团队反馈说React前端在Safari浏览器里的渲染速度比较慢，需要优化缓存策略。",
      "产品经理希望在第%d季度完成支付系统的重构，并接入新的风控模型。",
      "Alice 提到 PostgreSQL 的索引在高并发写入时会出现锁等待，建议改用分区表。",
      "客户服务中心收到了%d条关于发票和退款流程的投诉，运营部门正在整理报告。",
      "We measured p99 latency at %d ms after enabling gRPC compression on the gateway.",
      "深圳的硬件实验室正在测试新的传感器芯片，预计下个月交付样品给合作伙伴。",
  };
  std::string text;
  char buffer[512];
  for (int i = 0; char_count(text) < 20'000; ++i) {
    std::snprintf(buffer, sizeof buffer, lines[i % lines.size()].c_str(), i % 97 + 1, i * 7 + 3);
    text += buffer;
    text += (i % 5 == 4) ? "\n\n" : "\n";
  }
  while (char_count(text) > 20'000) {
    std::size_t last = text.size() - 1;
    while ((static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
    text.resize(last);
  }
  return text;
}

void BM_ExtractScreenKeywords(benchmark::State& state) {
  if (!screen_terms::warm_up().ok()) {
    state.SkipWithError("the segmenter could not be built");
    return;
  }
  const std::string text = mixed_text();
  const std::vector<std::string> glossary = {"Kubernetes", "数据库", "风控模型", "gRPC"};
  std::size_t found = 0;
  tq::bench::Spread spread;
  for (auto _ : state) {
    spread.time([&] {
      auto keywords = screen_terms::extract_screen_keywords(text, glossary, 20, false);
      found = keywords.size();
      benchmark::DoNotOptimize(keywords);
    });
  }
  spread.report(state);
  state.counters["chars"] = static_cast<double>(char_count(text));
  state.counters["keywords"] = static_cast<double>(found);
}
BENCHMARK(BM_ExtractScreenKeywords)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
