#pragma once
// A menu-bar program rests most of the day: memory a burst of work freed goes back to the system
// instead of staying with the process.

namespace tq::base {

// Makes every block of 256 KiB and more a mapping of its own, unmapped the moment it is freed.
// By default glibc raises that bound to the size of each large block freed (up to 32 MiB), so
// after one 10 MiB text every later block of up to that size comes from the heap, and the heap
// keeps what is freed there. Called once, first thing in main.
void map_large_blocks_apart();

// Gives the free pages of every heap arena back to the system (glibc's malloc_trim): after a
// burst of transient allocations, such as a take with a very large text or the segmenter's build.
// Costs a walk of the free lists, a few milliseconds on a large heap.
void return_free_memory();

}  // namespace tq::base
