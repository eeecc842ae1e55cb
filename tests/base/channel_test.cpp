/*
 * Tests the order, the end and the failure cases of base::make_channel and base::make_one_shot.
 * Handlers run as work on the executor, not inside send or on_ready, and ManualExecutor holds that
 * work until run_until_idle, so a test can arrange its sends and drops first. Other threads only
 * send or drop senders; they are joined before the executor runs, so what the handlers write needs
 * no lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/one_shot.h"
#include "support/manual_executor.h"

namespace tq {
namespace {

using test::ManualExecutor;

TEST(Channel, ValuesSentBeforeSubscribingWaitAndComeFirstInOrder) {
  ManualExecutor ex;
  auto [tx, rx] = base::make_channel<std::string>();
  ASSERT_TRUE(tx.send("one"));
  ASSERT_TRUE(tx.send("two"));
  std::vector<std::string> got;
  rx.subscribe(ex, [&](std::string s) { got.push_back(s); });
  // Sent after subscribing but before the executor ran, it still may not overtake the two that
  // waited.
  tx.send("three");
  ex.run_until_idle();
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three"}));
}

TEST(Channel, DeliversOneValuePerTurn) {
  ManualExecutor ex;
  auto [tx, rx] = base::make_channel<int>();
  std::vector<std::string> order;
  rx.subscribe(ex, [&](int v) {
    order.push_back("recv " + std::to_string(v));
    // Posted while 1 is being handled, "after 1" lands behind 2, which was sent before the
    // executor ran.
    ex.post([&order, v] { order.push_back("after " + std::to_string(v)); });
  });
  tx.send(1);
  tx.send(2);
  ex.run_until_idle();
  EXPECT_EQ(order, (std::vector<std::string>{"recv 1", "recv 2", "after 1", "after 2"}));
}

TEST(Channel, TwoThreadsEachValueExactlyOnceInEnqueueOrderPerSender) {
  ManualExecutor ex;
  auto [tx, rx] = base::make_channel<int>();
  std::vector<int> got;
  rx.subscribe(ex, [&](int v) { got.push_back(v); });
  constexpr int kEach = 2000;
  // Each thread owns a copy of the sender. Values from 0 and from 100000 tell the two apart; how
  // they interleave is left open.
  std::thread a([tx = tx] {
    for (int i = 0; i < kEach; ++i) tx.send(i);
  });
  std::thread b([tx = tx] {
    for (int i = 0; i < kEach; ++i) tx.send(100000 + i);
  });
  a.join();
  b.join();
  ex.run_until_idle();
  ASSERT_EQ(got.size(), 2u * kEach);
  int next_a = 0, next_b = 100000;
  for (int v : got) {
    if (v < 100000) {
      EXPECT_EQ(v, next_a++);
    } else {
      EXPECT_EQ(v, next_b++);
    }
  }
}

TEST(Channel, SendAfterReceiverIsGoneIsDroppedWithoutBlocking) {
  ManualExecutor ex;
  auto [tx, rx] = base::make_channel<int>();
  int got = 0;
  rx.subscribe(ex, [&](int) { ++got; });
  tx.send(1);
  { auto dropped = std::move(rx); }
  EXPECT_FALSE(tx.send(2));
  ex.run_until_idle();
  EXPECT_EQ(got, 0) << "a value still queued when the receiver went is not delivered";
}

TEST(Channel, StreamEndsOnceTheLastSenderIsGoneAfterItsValues) {
  ManualExecutor ex;
  auto [tx, rx] = base::make_channel<int>();
  std::vector<std::string> events;
  rx.subscribe(
      ex, [&](int v) { events.push_back(std::to_string(v)); }, [&] { events.push_back("end"); });
  {
    auto second = tx;
    second.send(7);
  }
  ex.run_until_idle();
  EXPECT_EQ(events, (std::vector<std::string>{"7"})) << "one sender is still alive";
  // Not yet delivered when the last sender goes, so the end has to wait behind it.
  tx.send(8);
  { auto last = std::move(tx); }
  ex.run_until_idle();
  EXPECT_EQ(events, (std::vector<std::string>{"7", "8", "end"}));
  EXPECT_TRUE(rx.finished());
}

// The last sender going on another thread while the receiver subscribes with values waiting:
// the end still comes, after the values. Raced many times, since the gap is narrow.
TEST(Channel, TheEndComesWhenTheLastSenderGoesWhileTheReceiverSubscribes) {
  int lost = 0;
  for (int run = 0; run < 3000; ++run) {
    ManualExecutor ex;
    auto [tx, rx] = base::make_channel<int>();
    for (int k = 0; k < 8; ++k) tx.send(k);
    // Both sides add one and spin until it is 2, so that the sender's drop and the subscribe start
    // as close together as possible.
    std::atomic<int> ready{0};
    std::thread other([&ready, tx = std::move(tx)]() mutable {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      // Drops the last sender here, inside the race, instead of when the thread's lambda is
      // destroyed.
      tx = base::Sender<int>{};
    });
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    int items = 0;
    bool ended = false;
    // An end that comes before all 8 values counts as lost too.
    rx.subscribe(
        ex, [&](int) { ++items; }, [&] { ended = items == 8; });
    other.join();
    ex.run_until_idle();
    if (!ended) ++lost;
  }
  EXPECT_EQ(lost, 0);
}

TEST(OneShot, DeliversTheValueOrClosedWhenTheSenderIsDropped) {
  ManualExecutor ex;
  {
    auto [tx, rx] = base::make_one_shot<int>();
    // The outer optional tells that the callback ran, the inner one what it got: a value, or
    // nothing when the sender was dropped.
    std::optional<std::optional<int>> got;
    rx.on_ready(ex, [&](std::optional<int> v) { got = v; });
    EXPECT_TRUE(tx.send(42));
    ex.run_until_idle();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, 42);
  }
  {
    auto [tx, rx] = base::make_one_shot<int>();
    std::optional<std::optional<int>> got;
    rx.on_ready(ex, [&](std::optional<int> v) { got = v; });
    { auto dropped = std::move(tx); }
    ex.run_until_idle();
    ASSERT_TRUE(got.has_value()) << "a dropped sender wakes the waiter";
    EXPECT_FALSE(got->has_value());
  }
  {
    // A replaced sender (the old sign-in attempt) wakes its own waiter as closed.
    auto [tx, rx] = base::make_one_shot<int>();
    auto [tx2, rx2] = base::make_one_shot<int>();
    bool closed = false;
    rx.on_ready(ex, [&](std::optional<int> v) { closed = !v; });
    // The assignment lets go of the old sender, which closes rx; from here on tx sends to rx2.
    tx = std::move(tx2);
    ex.run_until_idle();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(tx.send(1));
    EXPECT_EQ(rx2.try_take(), 1);
  }
}

TEST(OneShot, SendToAGoneReceiverFailsAndValueBeforeWaitingIsKept) {
  ManualExecutor ex;
  {
    auto [tx, rx] = base::make_one_shot<std::string>();
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.receiver_alive());
    EXPECT_FALSE(tx.send("late"));
  }
  {
    auto [tx, rx] = base::make_one_shot<std::string>();
    tx.send("early");
    // settled() reports the value without taking it: on_ready below still gets it.
    EXPECT_TRUE(rx.settled());
    std::optional<std::string> got;
    rx.on_ready(ex, [&](std::optional<std::string> v) { got = v; });
    EXPECT_FALSE(got) << "delivery is posted, never synchronous";
    ex.run_until_idle();
    EXPECT_EQ(got, "early");
  }
}

}  // namespace
}  // namespace tq
