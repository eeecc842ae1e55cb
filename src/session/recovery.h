#pragma once
// Retry bookkeeping: numbers the re-recognitions of stored recordings and tells, when an answer
// arrives, whether it may still rewrite its history row and whether it may still be shown. The
// controller owns one coordinator; main thread only.

#include <cstdint>
#include <optional>
#include <unordered_map>

namespace tq::recovery {

// The controller's foreground owner: a live take with its take id, a retry attempt with its
// attempt id, or nothing.
class TakeSlot {
 public:
  static TakeSlot empty() { return TakeSlot(Kind::Empty, 0); }
  static TakeSlot live(std::uint64_t take_id) { return TakeSlot(Kind::Live, take_id); }
  static TakeSlot retry(std::uint64_t attempt_id) { return TakeSlot(Kind::Retry, attempt_id); }

  bool is_empty() const { return kind_ == Kind::Empty; }
  std::optional<std::uint64_t> live_take() const;
  std::optional<std::uint64_t> retry_attempt() const;
  bool holds_live(std::uint64_t take_id) const { return kind_ == Kind::Live && id_ == take_id; }
  bool holds_retry(std::uint64_t attempt) const { return kind_ == Kind::Retry && id_ == attempt; }

  friend bool operator==(const TakeSlot&, const TakeSlot&) = default;

 private:
  enum class Kind { Empty, Live, Retry };
  TakeSlot(Kind kind, std::uint64_t id) : kind_(kind), id_(id) {}
  Kind kind_;
  std::uint64_t id_;
};

struct RetryStart {
  // The retry attempt that was the latest activity and no longer is.
  std::optional<std::uint64_t> superseded;
  std::uint64_t attempt = 0;
  bool is_latest = false;
  friend bool operator==(const RetryStart&, const RetryStart&) = default;
};

struct RetryRights {
  // The attempt is the newest one of its history row: it may write its result there.
  bool owns_record = false;
  // The attempt is the controller's latest activity: it may show its result.
  bool is_latest = false;
  friend bool operator==(const RetryRights&, const RetryRights&) = default;
};

class RetryCoordinator {
 public:
  RetryStart start_retry(std::int64_t record);
  // (false, false) for an attempt the coordinator does not hold.
  RetryRights rights(std::uint64_t attempt) const;
  // Ends an attempt; its rights as they were just before.
  RetryRights finish_retry(std::uint64_t attempt);

  // The controller writes the latest activity directly when a live take begins or ends and when
  // it cancels a retry.
  const TakeSlot& latest() const { return latest_; }
  void set_latest(TakeSlot slot) { latest_ = slot; }

 private:
  std::unordered_map<std::uint64_t, std::int64_t> attempts_;
  std::unordered_map<std::int64_t, std::uint64_t> records_;
  TakeSlot latest_ = TakeSlot::empty();
  std::uint64_t next_attempt_ = 1;
};

}  // namespace tq::recovery
