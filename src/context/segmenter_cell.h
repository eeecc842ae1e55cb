#pragma once
// The process's one word segmenter for the screen terms, built once from the embedded
// dictionaries (on first use, or by the start-up warm-up) and never destroyed: the start-up
// thread may still be building it when the process exits.

#include <shared_mutex>

#include "context/segmenter.h"

namespace tq::screen_terms {

// Builds the segmenter if needed and marks it warm; nullptr when it could not be built.
Segmenter* built_segmenter();
// Held shared while the segmenter is read, alone while a word is added to it.
std::shared_mutex& segmenter_lock();

}  // namespace tq::screen_terms
