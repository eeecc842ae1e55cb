#include "session/recovery.h"

#include <gtest/gtest.h>

namespace tq::recovery {
namespace {

TEST(RetryCoordinator, NewerAttemptOfTheSameRowTakesOwnershipAndTheForeground) {
  RetryCoordinator c;
  EXPECT_EQ(c.start_retry(5), (RetryStart{std::nullopt, 1, true}));
  EXPECT_EQ(c.rights(1), (RetryRights{true, true}));

  EXPECT_EQ(c.start_retry(5), (RetryStart{1, 2, true}));
  EXPECT_EQ(c.rights(1), (RetryRights{false, false}));
  EXPECT_EQ(c.rights(2), (RetryRights{true, true}));

  // The old attempt ending leaves the newer one's ownership alone.
  EXPECT_EQ(c.finish_retry(1), (RetryRights{false, false}));
  EXPECT_EQ(c.rights(2), (RetryRights{true, true}));

  EXPECT_EQ(c.finish_retry(2), (RetryRights{true, true}));
  EXPECT_EQ(c.rights(2), (RetryRights{false, false}));
  EXPECT_TRUE(c.latest().is_empty());
}

TEST(RetryCoordinator, RetryDuringALiveTakeMayWriteItsRowButNotShow) {
  RetryCoordinator c;
  c.set_latest(TakeSlot::live(7));
  EXPECT_EQ(c.start_retry(9), (RetryStart{std::nullopt, 1, false}));
  EXPECT_EQ(c.rights(1), (RetryRights{true, false}));
  EXPECT_EQ(c.latest(), TakeSlot::live(7));
  EXPECT_EQ(c.finish_retry(1), (RetryRights{true, false}));
  EXPECT_EQ(c.latest(), TakeSlot::live(7));
}

TEST(RetryCoordinator, RetriesOfDifferentRowsKeepTheirOwnRows) {
  RetryCoordinator c;
  c.start_retry(5);
  EXPECT_EQ(c.start_retry(6), (RetryStart{1, 2, true}));
  // Attempt 1 still owns row 5 but is no longer the one to show.
  EXPECT_EQ(c.rights(1), (RetryRights{true, false}));
  EXPECT_EQ(c.rights(2), (RetryRights{true, true}));
  // A live take displaces the foreground; neither attempt may show any more.
  c.set_latest(TakeSlot::live(3));
  EXPECT_EQ(c.rights(2), (RetryRights{true, false}));
  EXPECT_EQ(c.finish_retry(2), (RetryRights{true, false}));
  EXPECT_EQ(c.latest(), TakeSlot::live(3));
}

TEST(RetryCoordinator, UnknownAttemptHasNoRightsAndFinishingItChangesNothing) {
  RetryCoordinator c;
  c.start_retry(5);
  EXPECT_EQ(c.rights(42), (RetryRights{false, false}));
  EXPECT_EQ(c.finish_retry(42), (RetryRights{false, false}));
  EXPECT_EQ(c.rights(1), (RetryRights{true, true}));
  EXPECT_EQ(c.latest(), TakeSlot::retry(1));
  // Finishing twice: the second time the attempt is unknown.
  EXPECT_EQ(c.finish_retry(1), (RetryRights{true, true}));
  EXPECT_EQ(c.finish_retry(1), (RetryRights{false, false}));
  // Ids are never reused.
  EXPECT_EQ(c.start_retry(5).attempt, 2u);
}

TEST(TakeSlot, TellsLiveTakesFromRetryAttempts) {
  EXPECT_TRUE(TakeSlot::empty().is_empty());
  EXPECT_EQ(TakeSlot::live(4).live_take(), 4u);
  EXPECT_EQ(TakeSlot::live(4).retry_attempt(), std::nullopt);
  EXPECT_TRUE(TakeSlot::retry(4).holds_retry(4));
  EXPECT_FALSE(TakeSlot::retry(4).holds_live(4));
  EXPECT_NE(TakeSlot::live(4), TakeSlot::retry(4));
}

}  // namespace
}  // namespace tq::recovery
