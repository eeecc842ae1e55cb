#include "base/memory.h"

#include <malloc.h>

namespace tq::base {

void map_large_blocks_apart() {
#ifdef __GLIBC__
  // A fixed bound also stops glibc's raising of the trim threshold; the top of the heap goes back
  // once 1 MiB of it is free.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}

void return_free_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace tq::base
