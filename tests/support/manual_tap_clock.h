// Virtual time for the key tap's thread, moved by the test: a sleep ends only when the test
// moves the clock (or releases it); a bounded wait also rechecks when the clock is woken.
// Header-only, as the support library does not link the key tap.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "base/executor.h"
#include "system/platform.h"

namespace tq::test {

class ManualTapClock final : public platform::TapClock {
 public:
  // How long a test waits, in real time, for the tap thread to reach a sleep.
  static constexpr std::chrono::seconds kRealLimit{5};

  base::TimePoint now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_for(base::Duration d) override {
    std::unique_lock lock(mutex_);
    const base::TimePoint until = now_ + d;
    ++sleepers_;
    ++sleeps_started_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return now_ >= until || released_; });
    --sleepers_;
    changed_.notify_all();
  }
  bool wait_for(base::Duration limit, base::Duration, const std::function<bool()>& done) override {
    std::unique_lock lock(mutex_);
    const base::TimePoint until = now_ + limit;
    ++sleepers_;
    changed_.notify_all();
    for (;;) {
      const std::uint64_t seen = wakes_;
      lock.unlock();
      const bool finished = done();
      lock.lock();
      if (finished || now_ >= until) {
        --sleepers_;
        changed_.notify_all();
        return finished;
      }
      changed_.wait(lock, [&] { return now_ >= until || wakes_ != seen; });
    }
  }
  void wake() override {
    std::lock_guard lock(mutex_);
    ++wakes_;
    changed_.notify_all();
  }

  void advance(base::Duration d) {
    std::lock_guard lock(mutex_);
    now_ += d;
    changed_.notify_all();
  }
  // Every sleep, now and later, returns at once: the thread can see its shutdown.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Until `count` threads sleep or wait on the clock (false after kRealLimit).
  bool wait_for_sleepers(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kRealLimit, [&] { return sleepers_ == count; });
  }
  std::uint64_t sleeps_started() const {
    std::lock_guard lock(mutex_);
    return sleeps_started_;
  }
  // Until a sleep starts after the `seen`-th (false after kRealLimit).
  bool wait_for_sleep_after(std::uint64_t seen) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kRealLimit, [&] { return sleeps_started_ != seen; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  base::TimePoint now_ = base::TimePoint{} + std::chrono::hours(24);
  int sleepers_ = 0;
  std::uint64_t sleeps_started_ = 0;
  std::uint64_t wakes_ = 0;
  bool released_ = false;
};

}  // namespace tq::test
