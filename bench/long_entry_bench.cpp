// The Home and History pages of a main window at its default size, each rebuilt on the offscreen
// platform until the window is laid out, over a history whose newest entry is a long take: 10 KB
// (some twenty minutes of speech), 100 KB and 5 MB of dictated sentences. Each build either
// finds the texts measured by the builds before it (warm, as a page rebuilt for a hover or a
// copy) or starts with nothing measured (cold, as the first build after the take or at start-up).
// Beside each figure, the growth of the process's resident memory over the run
// (rss_growth_mib): what laying out the long text keeps.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/text.h"
#include "main_window/main_window.h"
#include "page_world.h"
#include "resident.h"
#include "session/history.h"
#include "spread.h"

namespace {

using namespace tq;

using World = bench::PageWorld;

World& world() {
  static World* w = new World("'dictation'", "'ok'");
  return *w;
}

QApplication& app() { return bench::page_app("long_entry_bench"); }

// Sentences as a person dictates them, in one paragraph, up to `bytes`.
std::string long_text(std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 128);
  for (int i = 0; text.size() < bytes; ++i) {
    text += "Dictated sentence number " + std::to_string(i) +
            ", one of many in a take that went on for a long while. ";
  }
  text.resize(bytes);
  return text;
}

// The newest entry of the world's history while it lives.
class NewestEntry {
 public:
  explicit NewestEntry(std::size_t bytes) {
    history::NewEntry take;
    take.cleaned_text = long_text(bytes);
    take.lang = "en";
    take.audio_ms = 600'000;
    take.char_count = static_cast<std::int64_t>(bytes);
    id_ = world().history->borrow_mut()->insert(take);
  }
  ~NewestEntry() {
    if (id_) world().history->borrow_mut()->delete_entry(*id_);
  }
  NewestEntry(const NewestEntry&) = delete;
  NewestEntry& operator=(const NewestEntry&) = delete;

 private:
  std::optional<std::int64_t> id_;
};

std::unique_ptr<main_window::MainWindowView> open_main_window(main_window::Page page) {
  app();
  World& w = world();
  auto config = base::Shared<config::Config>::make();
  auto dictionary = base::Shared<dictionary::DictionaryStore>::make();
  auto auth = base::Shared<auth::AuthState>::make(auth::AuthState::from_config(config::Config{}));
  main_window::MainWindowDeps deps{w.executor, w.background, config,  *w.history,
                                   dictionary, auth,         nullptr, nullptr,
                                   nullptr,    std::nullopt, {}};
  auto view = std::make_unique<main_window::MainWindowView>(std::move(deps));
  view->setAttribute(Qt::WA_DontShowOnScreen);
  view->resize(920, 640);
  view->show();
  view->navigate(page);
  view->flush_rebuild();
  QCoreApplication::sendPostedEvents();
  return view;
}

// Forgets every text measured: the interface font set again, as it is.
void forget_measures() {
  std::vector<std::string> families;
  for (const QString& f : QGuiApplication::font().families()) families.push_back(f.toStdString());
  if (families.empty()) families.push_back(QGuiApplication::font().family().toStdString());
  kit::set_interface_font(families);
  QCoreApplication::sendPostedEvents();
}

void BM_BuildPageOverLongEntry(benchmark::State& state, main_window::Page page) {
  app();
  world();
  const bool cold = state.range(1) != 0;
  const std::optional<long> before = bench::resident_kib(getpid());
  NewestEntry entry(static_cast<std::size_t>(state.range(0)));
  auto view = open_main_window(page);
  bench::Spread spread;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      forget_measures();
      state.ResumeTiming();
    }
    spread.time([&] {
      view->request_rebuild();
      view->flush_rebuild();
      QCoreApplication::sendPostedEvents();
    });
    state.PauseTiming();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
  spread.report(state);
  const std::optional<long> after = bench::resident_kib(getpid());
  if (before && after)
    state.counters["rss_growth_mib"] = static_cast<double>(*after - *before) / 1024;
  view.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The entry's bytes, and whether each build starts with nothing measured.
void sizes(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{10'000, 100'000, 5'000'000}, {0, 1}})
      ->ArgNames({"bytes", "cold"})
      ->Unit(benchmark::kMillisecond)
      ->MinTime(0.5);
}

BENCHMARK_CAPTURE(BM_BuildPageOverLongEntry, Home, main_window::Page::Home)->Apply(sizes);
BENCHMARK_CAPTURE(BM_BuildPageOverLongEntry, History, main_window::Page::History)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
