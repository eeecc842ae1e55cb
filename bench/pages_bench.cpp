// The other pages of the main window and the settings window's tabs, each rebuilt whole on the
// offscreen platform at its window's default size until the window is laid out: Home beside a
// history of 100,000 rows, the Dictionary holding 1,000 terms, and the four settings tabs; and
// Home following a take written while it is open.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "base/sqlite.h"
#include "main_window/main_window.h"
#include "page_world.h"
#include "session/history.h"
#include "settings/settings_view.h"
#include "spread.h"
#include "support/manual_executor.h"
#include "support/temp_home.h"

namespace {

using namespace tq;

using bench::kNow;
using World = bench::PageWorld;

World& world() {
  static World* w = new World("'dictation'", "'ok'");
  return *w;
}

QApplication& app() { return bench::page_app("pages_bench"); }

// 1,000 terms, every fourth one learned from an edit.
dictionary::DictionaryStore thousand_terms() {
  dictionary::DictionaryStore store;
  for (int i = 0; i < 1000; ++i) {
    store.entries.push_back(
        {"Term " + std::to_string(i) + (i % 3 == 0 ? " Kubernetes" : ""),
         i % 4 == 0 ? dictionary::TermSource::Auto : dictionary::TermSource::Manual});
  }
  return store;
}

// The rebuild asked for and the layout passes it posts; then what it replaced, unmeasured.
template <class View>
void measure_rebuilds(benchmark::State& state, View& view) {
  bench::Spread spread;
  for (auto _ : state) {
    spread.time([&] {
      view.request_rebuild();
      view.flush_rebuild();
      QCoreApplication::sendPostedEvents();
    });
    state.PauseTiming();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
  spread.report(state);
}

// A main window at its default size on `page`, laid out.
std::unique_ptr<main_window::MainWindowView> open_main_window(main_window::Page page) {
  app();
  World& w = world();
  auto config = base::Shared<config::Config>::make();
  auto dictionary = base::Shared<dictionary::DictionaryStore>::make(thousand_terms());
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

void close_main_window(std::unique_ptr<main_window::MainWindowView> view) {
  view.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void main_window_page(benchmark::State& state, main_window::Page page) {
  auto view = open_main_window(page);
  measure_rebuilds(state, *view);
  close_main_window(std::move(view));
}

void BM_BuildHomePage(benchmark::State& state) { main_window_page(state, main_window::Page::Home); }
BENCHMARK(BM_BuildHomePage)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A take the controller writes while Home is open (written outside the span): its figures and
// newest row are made again beside a history of 100,000 rows.
void BM_HomeInsertChange(benchmark::State& state) {
  auto view = open_main_window(main_window::Page::Home);
  World& w = world();
  history::NewEntry take;
  take.cleaned_text = "Dictated sentence written while Home is open";
  take.lang = "en";
  take.audio_ms = 4200;
  take.char_count = 44;
  bench::Spread spread;
  for (auto _ : state) {
    state.PauseTiming();
    w.history->borrow_mut()->insert(take);
    state.ResumeTiming();
    spread.time([&] {
      w.executor.run_until_idle();
      view->flush_rebuild();
      QCoreApplication::sendPostedEvents();
    });
    state.PauseTiming();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
  spread.report(state);
  close_main_window(std::move(view));
}
BENCHMARK(BM_HomeInsertChange)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_BuildDictionaryPage(benchmark::State& state) {
  main_window_page(state, main_window::Page::Dictionary);
}
BENCHMARK(BM_BuildDictionaryPage)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_BuildSettingsTab(benchmark::State& state, settings::SettingsTab tab) {
  app();
  World& w = world();
  auto config = base::Shared<config::Config>::make();
  auto auth = base::Shared<auth::AuthState>::make(auth::AuthState::from_config(config::Config{}));
  auto view = std::make_unique<settings::SettingsView>(w.executor, config, auth, nullptr, nullptr);
  view->setAttribute(Qt::WA_DontShowOnScreen);
  view->resize(660, 480);
  view->show();
  view->set_tab(tab);
  view->flush_rebuild();
  QCoreApplication::sendPostedEvents();
  measure_rebuilds(state, *view);
  view.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
BENCHMARK_CAPTURE(BM_BuildSettingsTab, General, settings::SettingsTab::General)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_BuildSettingsTab, Recording, settings::SettingsTab::Recording)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_BuildSettingsTab, Account, settings::SettingsTab::Account)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_BuildSettingsTab, About, settings::SettingsTab::About)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
