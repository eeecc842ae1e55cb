#pragma once
// The process's main thread (the UI event loop's), recorded once by start-up, so the platform
// operations that AppKit allows only there can test where they are called from.

namespace tq::base {

// Records the calling thread as the main thread (start-up, before any window; tests).
void set_main_thread();
// False on every thread until set_main_thread has run.
bool is_main_thread();

}  // namespace tq::base
