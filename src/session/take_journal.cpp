#include "session/take_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/log.h"

namespace tq::history {
namespace {
constexpr const char* kTarget = "talvo_quorl_client::history";
}  // namespace

std::shared_ptr<TakeJournal> TakeJournal::create(std::filesystem::path facts_file,
                                                 std::filesystem::path audio_file) {
  auto fd =
      base::open_no_follow(audio_file, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
  if (!fd) {
    TQ_WARN(kTarget, "history: the take's audio cannot be written as it is captured: " +
                         fd.error() + "; it is kept in memory only");
    ::unlink(facts_file.c_str());
    return nullptr;
  }
  return std::shared_ptr<TakeJournal>(
      new TakeJournal(std::move(facts_file), std::move(audio_file), std::move(fd.value())));
}

TakeJournal::TakeJournal(std::filesystem::path facts_file, std::filesystem::path audio_file,
                         base::UniqueFd fd)
    : facts_file_(std::move(facts_file)), audio_file_(std::move(audio_file)), fd_(std::move(fd)) {}

TakeJournal::~TakeJournal() {
  // The row first: the audio without it would be left over, its row's facts without the audio
  // are an empty take, which the next start drops.
  ::unlink(facts_file_.c_str());
  ::unlink(audio_file_.c_str());
}

void TakeJournal::append(std::span<const std::uint8_t> pcm) {
  std::lock_guard lock(mutex_);
  if (failed_ || pcm.empty()) return;
  auto written = base::write_all(
      fd_.get(), std::string_view(reinterpret_cast<const char*>(pcm.data()), pcm.size()));
  if (!written) {
    failed_ = true;
    TQ_WARN(kTarget, "history: the take's audio stopped being written as it is captured: " +
                         written.error() + "; its recording is kept in memory until its row");
  }
}

}  // namespace tq::history
