// How long a test waits, in real time, for what another thread or process does: a limit that is
// generous for an ordinary build, several times as long for a sanitized one. Under the sanitizers
// (scripts/sanitize) the tests and every program they start are instrumented alike and run
// several times slower, so a limit that only a broken program would reach in an ordinary build
// is reached by a sound but slower one. A limit is never what a test measures: it only ends the
// wait for an event that does not come.
#pragma once

#include <chrono>

namespace tq::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizedSlowdown = 5;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr int kSanitizedSlowdown = 5;
#else
inline constexpr int kSanitizedSlowdown = 1;
#endif
#else
inline constexpr int kSanitizedSlowdown = 1;
#endif

// `limit` as this build needs it.
constexpr std::chrono::milliseconds patient(std::chrono::milliseconds limit) {
  return limit * kSanitizedSlowdown;
}

}  // namespace tq::test
