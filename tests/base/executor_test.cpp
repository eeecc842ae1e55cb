/*
 * Checks the test executor and background queue, in which nothing runs by itself. Posted tasks
 * wait for run_until_idle, timers for advance, and background jobs for run_next or run_all, so
 * order and timing are the same on every run. One virtual clock drives the timers and carries the
 * wall clock along with it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/manual_executor.h"

namespace tq {
namespace {

using namespace std::chrono_literals;
using test::ManualExecutor;

TEST(ManualExecutor, RunsPostedTasksInOrderAndDeferredOnesFirst) {
  ManualExecutor ex;
  std::vector<std::string> log;
  // Deferred work goes ahead of tasks already queued, while a nested post joins the back: with b
  // waiting, the defer lands before it and c after it.
  ex.post([&] {
    log.push_back("a");
    ex.post([&] { log.push_back("c"); });
    ex.defer([&] { log.push_back("a-deferred"); });
  });
  ex.post([&] { log.push_back("b"); });
  EXPECT_TRUE(log.empty()) << "nothing runs before the test asks";
  ex.run_until_idle();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "a-deferred", "b", "c"}));
}

TEST(ManualExecutor, TimersFireAtTheirOwnVirtualTimeInOrder) {
  ManualExecutor ex;
  base::TimePoint start = ex.now();
  std::vector<std::pair<std::string, base::Duration>> fired;
  auto at = [&](const char* name) {
    // name is copied because the parameter is gone by the time the timer fires.
    return [&, name] { fired.push_back({name, ex.now() - start}); };
  };
  ex.post_after(300ms, at("300"));
  ex.post_after(100ms, at("100a"));
  ex.post_after(100ms, at("100b"));
  ex.post_after(1500ms, at("1500"));

  ex.advance(99ms);
  EXPECT_TRUE(fired.empty());
  ex.advance(1ms);
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0].first, "100a");
  EXPECT_EQ(fired[1].first, "100b");
  EXPECT_EQ(fired[0].second, 100ms);

  // The clock goes from 100ms to 1100ms, past the 300ms timer but short of 1500ms; the next 400ms
  // lands exactly on that one.
  ex.advance(1s);
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_EQ(fired[2].second, 300ms) << "a timer sees its own due time, not the end of the step";
  ex.advance(400ms);
  ASSERT_EQ(fired.size(), 4u);
  EXPECT_EQ(fired[3].second, 1500ms);
}

TEST(ManualExecutor, CancelledTimerNeverRunsAndTimersSetByTimersChain) {
  ManualExecutor ex;
  int runs = 0;
  auto id = ex.post_after(50ms, [&] { ++runs; });
  ex.cancel(id);
  ex.cancel(id);  // twice is harmless
  ex.cancel(base::TimerId{9999});
  // The inner timer counts from its parent's due time, 10ms + 10ms, so a single advance of 20ms
  // reaches both.
  ex.post_after(10ms, [&] { ex.post_after(10ms, [&] { runs += 10; }); });
  ex.advance(20ms);
  EXPECT_EQ(runs, 10);
  ex.advance(1h);
  EXPECT_EQ(runs, 10);
}

TEST(ManualExecutor, WallClockCanJumpAloneAndAdvancesWithVirtualTime) {
  ManualExecutor ex;
  auto mono = ex.now();
  auto jump = std::chrono::system_clock::from_time_t(2'000'000'000);
  ex.set_wall_now(jump);
  EXPECT_EQ(ex.now(), mono);
  EXPECT_EQ(ex.wall_now(), jump);
  ex.advance(2s);
  EXPECT_EQ(ex.wall_now(), jump + 2s);
}

TEST(ManualBackground, RunsOnlyWhenTheTestCompletesIt) {
  test::ManualBackground bg;
  int done = 0;
  bg.run([&] { ++done; });
  bg.run([&] { done += 10; });
  EXPECT_EQ(done, 0);
  EXPECT_EQ(bg.pending(), 2u);
  EXPECT_TRUE(bg.run_next());
  EXPECT_EQ(done, 1);
  // Jobs run oldest first, and run_all returns how many it ran: one is left after run_next.
  EXPECT_EQ(bg.run_all(), 1u);
  EXPECT_EQ(done, 11);
  EXPECT_FALSE(bg.run_next());
}

}  // namespace
}  // namespace tq
