#pragma once
// A live take's audio on disk while it is captured, so that a run killed in the middle of a take,
// or before the take's row is written, loses at most the last moments of it. The recording grows
// in "kept-takes/live-<pid>-<take>.pcm" as the microphone delivers it, beside the row the take
// would leave as a failed one ("live-<pid>-<take>.json"); the next start turns what a killed run
// left into that "error" row with its recording (HistoryStore::open), or gives the recording to
// the take's own row when that was written first. Once the take's own row and recording are
// written the journal goes (its destructor removes its files).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "base/files.h"

namespace tq::history {

class TakeJournal {
 public:
  // The journal whose row's facts are already in `facts_file`; none when its audio file cannot
  // be made (the take then lives in memory only).
  static std::shared_ptr<TakeJournal> create(std::filesystem::path facts_file,
                                             std::filesystem::path audio_file);
  ~TakeJournal();
  TakeJournal(const TakeJournal&) = delete;
  TakeJournal& operator=(const TakeJournal&) = delete;

  // Appends captured PCM; any thread. A write that fails is logged once and the journal stops
  // growing: the take's recording in memory is not touched by it.
  void append(std::span<const std::uint8_t> pcm);
  // The take's own row is in the history as `id` ("live-<pid>-<take>.row"): a run that ends
  // before the journal goes leaves the next start the row to give the recording to, instead of
  // a second row of the same take.
  void row_written(std::int64_t id);
  // The id a journal's row note holds; none when there is no note or it cannot be read.
  static std::optional<std::int64_t> row_of(const std::filesystem::path& facts_file);

 private:
  TakeJournal(std::filesystem::path facts_file, std::filesystem::path audio_file,
              base::UniqueFd fd);
  std::mutex mutex_;
  std::filesystem::path facts_file_;
  std::filesystem::path audio_file_;
  base::UniqueFd fd_;
  bool failed_ = false;
};

}  // namespace tq::history
