#pragma once
// A hand-over between threads through a library whose own lock ThreadSanitizer cannot see (a
// GLib main context's queue): what the handing thread wrote before handing `what` over counts
// as written before the taking thread reads it. Does nothing outside ThreadSanitizer builds.

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace tq::base {

inline void handing_over([[maybe_unused]] void* what) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(what);
#endif
}

inline void taking_over([[maybe_unused]] void* what) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(what);
#endif
}

}  // namespace tq::base
