// The History page built from a database of 100,000 rows: the query of the newest 500, their
// grouping by local day, and the whole page (widget tree and layout) rebuilt on the offscreen
// platform, as every render of the page does; and the changes a person makes to one row (the
// hover, the copy's check mark coming and going, a playback, a deletion), each until the window is
// laid out.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "base/sqlite.h"
#include "main_window/main_window.h"
#include "main_window/model.h"
#include "page_world.h"
#include "session/history.h"
#include "spread.h"
#include "support/manual_executor.h"
#include "support/temp_home.h"

namespace {

using namespace tq;

using bench::kNow;
using World = bench::PageWorld;

World& world() {
  static World* w =
      new World("CASE i % 3 WHEN 0 THEN 'dictation' WHEN 1 THEN 'correction' ELSE 'translate' END",
                "CASE i % 17 WHEN 0 THEN 'error' ELSE 'ok' END");
  return *w;
}

QApplication& app() { return bench::page_app("history_page_bench"); }

void BM_QueryNewest500(benchmark::State& state) {
  World& w = world();
  bench::Spread spread;
  for (auto _ : state) {
    spread.time([&] {
      auto rows = w.history->borrow_mut()->query_entries(history::EntryQuery::Newest, 500);
      benchmark::DoNotOptimize(rows.size());
    });
  }
  spread.report(state);
}
BENCHMARK(BM_QueryNewest500)->Unit(benchmark::kMillisecond);

void BM_GroupNewest500ByDay(benchmark::State& state) {
  World& w = world();
  const auto rows = w.history->borrow_mut()->query_entries(history::EntryQuery::Newest, 500);
  bench::Spread spread;
  for (auto _ : state) {
    spread.time([&] {
      auto groups = main_window::group_by_day(rows, main_window::HistoryFilter::All, kNow);
      benchmark::DoNotOptimize(groups.size());
    });
  }
  spread.report(state);
}
BENCHMARK(BM_GroupNewest500ByDay)->Unit(benchmark::kMillisecond);

// A main window at its default size on the History page, built once.
struct HistoryWindow {
  std::unique_ptr<main_window::MainWindowView> view;

  HistoryWindow() {
    app();
    World& w = world();
    auto config = base::Shared<config::Config>::make();
    auto dictionary = base::Shared<dictionary::DictionaryStore>::make();
    auto auth = base::Shared<auth::AuthState>::make(auth::AuthState::from_config(config::Config{}));
    main_window::MainWindowDeps deps{w.executor, w.background, config,  *w.history,
                                     dictionary, auth,         nullptr, nullptr,
                                     nullptr,    std::nullopt, {}};
    view = std::make_unique<main_window::MainWindowView>(std::move(deps));
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->resize(920, 640);
    view->show();
    view->show_history();
    settle();
    drop_replaced();
  }
  ~HistoryWindow() {
    view.reset();
    drop_replaced();
  }

  // The rebuild asked for and the layout passes it posts, as the next turns of the event loop
  // would run them.
  void settle() {
    view->flush_rebuild();
    QCoreApplication::sendPostedEvents();
  }
  // What a rebuild replaced goes on a later turn, outside the measured span.
  static void drop_replaced() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  std::int64_t newest_id() {
    return world().history->borrow_mut()->query_entries(history::EntryQuery::Newest, 1).at(0).id;
  }
};

// Query, grouping, the widget tree and its layout at the window's default size.
void BM_BuildHistoryPage(benchmark::State& state) {
  HistoryWindow page;
  bench::Spread spread;
  for (auto _ : state) {
    spread.time([&] {
      page.view->request_rebuild();
      page.settle();
    });
    state.PauseTiming();
    HistoryWindow::drop_replaced();
    state.ResumeTiming();
  }
  spread.report(state);
}
BENCHMARK(BM_BuildHistoryPage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The pointer onto the newest row and off it again: its source badge shown and hidden.
void BM_HistoryHoverChange(benchmark::State& state) {
  HistoryWindow page;
  const std::int64_t id = page.newest_id();
  bench::Spread spread;
  bool hovered = false;
  for (auto _ : state) {
    hovered = !hovered;
    spread.time([&] {
      page.view->set_hovered_entry(id, hovered);
      page.settle();
    });
  }
  spread.report(state);
}
BENCHMARK(BM_HistoryHoverChange)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A copy from the newest row, and its check mark going 1.2 s later: two changes per iteration,
// each a span.
void BM_HistoryCopyChange(benchmark::State& state) {
  HistoryWindow page;
  World& w = world();
  const std::int64_t id = page.newest_id();
  bench::Spread spread;
  for (auto _ : state) {
    spread.time([&] {
      page.view->copy_entry("Dictated sentence number 1", id);
      page.settle();
    });
    spread.time([&] {
      w.executor.advance(std::chrono::milliseconds(1200));
      page.settle();
    });
    state.PauseTiming();
    HistoryWindow::drop_replaced();
    state.ResumeTiming();
  }
  spread.report(state);
}
BENCHMARK(BM_HistoryCopyChange)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The newest row's recording played (its button turns to stop) and the playback's end (back to
// play): two changes per iteration, each a span. The start includes starting the player.
void BM_HistoryPlaybackChange(benchmark::State& state) {
  HistoryWindow page;
  World& w = world();
  const std::int64_t id = page.newest_id();
  w.history->borrow_mut()->set_audio_path(id, w.home.data_dir() / "recording.wav");
  page.view->request_rebuild();
  page.settle();
  bench::Spread spread;
  for (auto _ : state) {
    spread.time([&] {
      page.view->play_entry(id);
      page.settle();
    });
    if (page.view->history_page().playing_entry() != id) {
      state.SkipWithError("the playback did not start");
      return;
    }
    spread.time([&] {
      // Past the end of the newest row's 4.2 s recording.
      w.executor.advance(std::chrono::seconds(6));
      page.settle();
    });
    state.PauseTiming();
    HistoryWindow::drop_replaced();
    state.ResumeTiming();
  }
  spread.report(state);
}
BENCHMARK(BM_HistoryPlaybackChange)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The newest row deleted: the next one of the history moves into the newest 500.
void BM_HistoryDeleteChange(benchmark::State& state) {
  HistoryWindow page;
  bench::Spread spread;
  for (auto _ : state) {
    state.PauseTiming();
    const std::int64_t id = page.newest_id();
    state.ResumeTiming();
    spread.time([&] {
      page.view->delete_entry(id);
      page.settle();
    });
    state.PauseTiming();
    HistoryWindow::drop_replaced();
    state.ResumeTiming();
  }
  spread.report(state);
}
BENCHMARK(BM_HistoryDeleteChange)->Unit(benchmark::kMillisecond)->Iterations(200);

// What the page does after each `write` of the controller's (made outside the span): the
// history's change taken in on the next turn, and the layout it asks for.
void measure_follow(benchmark::State& state, HistoryWindow& page,
                    const std::function<void()>& write) {
  World& w = world();
  bench::Spread spread;
  for (auto _ : state) {
    state.PauseTiming();
    write();
    state.ResumeTiming();
    spread.time([&] {
      w.executor.run_until_idle();
      page.settle();
    });
    state.PauseTiming();
    HistoryWindow::drop_replaced();
    state.ResumeTiming();
  }
  spread.report(state);
}

// A take written while the page is open (its row, then its recording): the row goes on top of
// its day and the oldest of the newest 500 leaves.
void BM_HistoryInsertChange(benchmark::State& state) {
  HistoryWindow page;
  World& w = world();
  history::NewEntry take;
  take.cleaned_text = "Dictated sentence written while the page is open, long enough to be cut";
  take.lang = "en";
  take.source_app = "Notes";
  take.audio_ms = 4200;
  take.char_count = 72;
  measure_follow(state, page, [&] {
    const std::optional<std::int64_t> id = w.history->borrow_mut()->insert(take);
    if (id) w.history->borrow_mut()->set_audio_path(*id, w.home.data_dir() / "recording.wav");
  });
}
BENCHMARK(BM_HistoryInsertChange)->Unit(benchmark::kMillisecond)->Iterations(200);

// A retry's result rewriting the newest row while the page is open.
void BM_HistoryRewriteChange(benchmark::State& state) {
  HistoryWindow page;
  const std::int64_t id = page.newest_id();
  int n = 0;
  measure_follow(state, page, [&] {
    world().history->borrow_mut()->update_result(
        id, "Retried sentence number " + std::to_string(++n), "en", 30, history::EntryStatus::Ok);
  });
}
BENCHMARK(BM_HistoryRewriteChange)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
