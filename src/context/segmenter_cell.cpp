#include "context/segmenter_cell.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/memory.h"
#include "base/temp_folder.h"
#include "context/embedded_dictionaries.h"
#include "context/screen_terms.h"

namespace tq::screen_terms {
namespace {

// The segmenter from the embedded dictionaries. cppjieba reads its hidden-Markov model from a
// file, so that one is unpacked into a private folder for the build; the other three are
// unpacked in memory, read into the segmenter's tables and freed.
base::Result<std::unique_ptr<Segmenter>, std::string> build_segmenter() {
  auto folder = base::PrivateTempFolder::create("segmenter");
  if (!folder) return base::err("create a private folder for the dictionaries: " + folder.error());
  auto hmm = unpack("hmm_model.utf8", folder.value().path());
  if (!hmm) return base::err(hmm.error());
  return Segmenter::build([](std::string_view name) { return inflate(name); }, hmm.value());
}

// The process's segmenter. Never destroyed: the start-up thread may still be building it when
// the process exits.
struct SegmenterCell {
  std::once_flag once;
  std::unique_ptr<Segmenter> segmenter;
  std::string failure;
  std::shared_mutex lock;
  std::atomic<bool> warm{false};
};

SegmenterCell& cell() {
  static SegmenterCell* c = new SegmenterCell;
  return *c;
}

}  // namespace

Segmenter* built_segmenter() {
  if (!init_segmenter()) return nullptr;
  cell().warm.store(true, std::memory_order_release);
  return cell().segmenter.get();
}

std::shared_mutex& segmenter_lock() { return cell().lock; }

base::Result<void, std::string> init_segmenter() {
  SegmenterCell& c = cell();
  std::call_once(c.once, [&c] {
    try {
      auto built = build_segmenter();
      if (built) {
        c.segmenter = std::move(built).value();
      } else {
        c.failure = built.error();
      }
    } catch (const std::exception& e) {
      c.failure = std::string("build the segmenter: ") + e.what();
    }
    // The unpacked texts and the build's working lists are freed by now.
    base::return_free_memory();
  });
  if (!c.segmenter) return base::err(c.failure);
  return {};
}

base::Result<void, std::string> warm_up() {
  if (!built_segmenter()) return base::err(cell().failure);
  return {};
}

bool segmenter_warm() { return cell().warm.load(std::memory_order_acquire); }

}  // namespace tq::screen_terms
