/*
 * Runs an executor on a real Qt event loop, then checks the fatal-error path in a child process.
 * Work queued before exec() waits until the loop starts, and the loop ends when a timer quits the
 * application.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <thread>
#include <vector>

#include "base/fatal.h"
#include "base/qt_executor.h"

namespace tq {
namespace {

using namespace std::chrono_literals;

// The program's executor on a real Qt event loop: the same ordering rules as the virtual-time
// executor, and posts from other threads land on the loop's thread.
TEST(QtExecutor, OrdersWorkLikeTheManualExecutorOnARealLoop) {
  // QCoreApplication keeps a reference to argc, so the variable must outlive app.
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  base::QtExecutor ex;
  std::vector<std::string> log;
  std::thread::id loop_thread = std::this_thread::get_id();
  bool other_thread_ran_on_loop = false;

  ex.post([&] {
    log.push_back("a");
    ex.defer([&] { log.push_back("a-deferred"); });
  });
  ex.post([&] { log.push_back("b"); });
  auto cancelled = ex.post_after(5ms, [&] { log.push_back("cancelled"); });
  ex.cancel(cancelled);
  // The later timer is set first, so the log shows ordering by due time rather than by call.
  ex.post_after(20ms, [&] { log.push_back("timer-20"); });
  ex.post_after(10ms, [&] { log.push_back("timer-10"); });
  std::thread worker([&] {
    ex.post([&] {
      other_thread_ran_on_loop =
          std::this_thread::get_id() == loop_thread && ex.on_executor_thread();
      log.push_back("from-thread");
    });
  });
  // Joining before exec() means the worker's post is already queued behind b, which fixes its
  // place as the fourth entry.
  worker.join();
  ex.post_after(60ms, [&] { app.quit(); });
  QTimer::singleShot(5000, &app, [&] { app.quit(); });  // real-time limit
  app.exec();

  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0], "a");
  EXPECT_EQ(log[1], "a-deferred");
  EXPECT_EQ(log[2], "b");
  EXPECT_EQ(log[3], "from-thread");
  EXPECT_EQ(log[4], "timer-10");
  EXPECT_EQ(log[5], "timer-20");
  EXPECT_TRUE(other_thread_ran_on_loop);
}

TEST(FatalDeathTest, WritesTheMessageWithItsErrorAndAborts) {
  EXPECT_DEATH(base::fatal("open Talvo Quorl HUD window", "no display"),
               "open Talvo Quorl HUD window: no display");
}

}  // namespace
}  // namespace tq
