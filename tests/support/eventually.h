// Waiting, in real time, for another thread (a tap thread, a listener) to make something true,
// for the few tests that meet such a thread; virtual time is for everything else.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "support/patience.h"

namespace tq::test {

// Spins (without sleeping) until `condition` holds; false once `limit` has passed, as long as
// patient() makes it for this build.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + patient(limit);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace tq::test
