/*
 * Numbers retry attempts and tracks two separate claims: which attempt is newest for a record, and
 * which is the latest activity. start_retry opens an attempt, rights reads its claims, and
 * finish_retry drops them and returns what they were.
 */
#include "session/recovery.h"

#include <limits>

#include "base/fatal.h"

namespace tq::recovery {

std::optional<std::uint64_t> TakeSlot::live_take() const {
  if (kind_ != Kind::Live) return std::nullopt;
  return id_;
}

std::optional<std::uint64_t> TakeSlot::retry_attempt() const {
  if (kind_ != Kind::Retry) return std::nullopt;
  return id_;
}

RetryStart RetryCoordinator::start_retry(std::int64_t record) {
  std::uint64_t attempt = next_attempt_;
  if (attempt == std::numeric_limits<std::uint64_t>::max()) {
    base::fatal("retry attempt ID space exhausted");
  }
  next_attempt_ = attempt + 1;
  attempts_[attempt] = record;
  // Takes the record from an older attempt: with record 7 started as 1 and then 2, rights(1) no
  // longer owns it, though attempt 1 is still held.
  records_[record] = attempt;

  // A live take keeps the slot, so this attempt can own its record without being latest.
  if (latest_.live_take()) return RetryStart{std::nullopt, attempt, false};
  std::optional<std::uint64_t> superseded = latest_.retry_attempt();
  latest_ = TakeSlot::retry(attempt);
  return RetryStart{superseded, attempt, true};
}

RetryRights RetryCoordinator::rights(std::uint64_t attempt) const {
  auto it = attempts_.find(attempt);
  if (it == attempts_.end()) return {};
  auto owner = records_.find(it->second);
  return RetryRights{owner != records_.end() && owner->second == attempt,
                     latest_.holds_retry(attempt)};
}

RetryRights RetryCoordinator::finish_retry(std::uint64_t attempt) {
  RetryRights before = rights(attempt);
  auto it = attempts_.find(attempt);
  if (it == attempts_.end()) return before;
  std::int64_t record = it->second;
  attempts_.erase(it);
  // A newer attempt may own the record by now, and its entry must stay.
  if (auto owner = records_.find(record); owner != records_.end() && owner->second == attempt) {
    records_.erase(owner);
  }
  if (latest_.holds_retry(attempt)) latest_ = TakeSlot::empty();
  return before;
}

}  // namespace tq::recovery
