/*
 * Checks the command value (its numbers, names and equality with payloads) and the channel that
 * carries it. Commands sent from a second thread and from the test's own thread reach the
 * subscriber's callback, in the order sent, by the time the hand-driven executor has run until
 * idle.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/app_command.h"
#include "support/manual_executor.h"

namespace tq {
namespace {

TEST(AppCommand, NumberedInDeclarationOrderWithPayloadsInEquality) {
  EXPECT_EQ(AppCommand::ToggleDictation, 0);
  EXPECT_EQ(AppCommand::RetryHistory, 6);
  EXPECT_EQ(AppCommand::KeyTyped, 15);
  EXPECT_EQ(AppCommand::PlaybackSilent, 16);
  EXPECT_EQ(command_name(AppCommand::PlaybackSilent), "PlaybackSilent");
  EXPECT_EQ(command_name(AppCommand::TapSuspended), "TapSuspended");
  EXPECT_EQ(AppCommand::retry_history(3), AppCommand::retry_history(3));
  EXPECT_FALSE(AppCommand::retry_history(3) == AppCommand::retry_history(4));
  EXPECT_FALSE(AppCommand::key_typed(true) == AppCommand::key_typed(false));
  EXPECT_EQ(AppCommand(AppCommand::Cancel), AppCommand::Cancel);
  static_assert(std::is_trivially_copyable_v<AppCommand>);
}

TEST(CommandChannel, CarriesLargeHistoryIdsAndFlagsUnchangedFromOtherThreads) {
  test::ManualExecutor ex;
  auto [tx, rx] = make_command_channel();
  std::vector<AppCommand> got;
  rx.subscribe(ex, [&](AppCommand c) { got.push_back(c); });
  // 2147495993, which does not fit a signed 32-bit integer, so an id narrowed on the way would
  // arrive changed.
  const std::int64_t big = (std::int64_t{1} << 31) + 12345;
  std::thread tap([tx = tx, big] {
    tx.send(AppCommand::retry_history(big));
    tx.send(AppCommand::key_typed(false));
  });
  tap.join();
  // Sent only after the join, so it comes third and got[2] can be checked by position.
  tx.send(AppCommand::OpenMain);
  ex.run_until_idle();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].history_id, big);
  EXPECT_EQ(got[1], AppCommand::key_typed(false));
  EXPECT_EQ(got[2].tag, AppCommand::OpenMain);
}

TEST(CommandChannel, SendingAfterTheReceiverIsGoneFailsQuietly) {
  auto [tx, rx] = make_command_channel();
  { auto gone = std::move(rx); }
  // The receiver died with the inner block above.
  EXPECT_FALSE(tx.send(AppCommand::ToggleDictation));
}

}  // namespace
}  // namespace tq
