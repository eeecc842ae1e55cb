/*
 * Keeps a take's captured audio in a file that grows with each append, beside a facts file that
 * must exist before create is called. row_written adds a small note with the row id, which row_of
 * can read back from the facts path alone. The files last as long as the journal object: when its
 * last shared owner lets go, the destructor unlinks them.
 */
#include "session/take_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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
  // O_EXCL makes an audio file that already exists a failure, so two journals cannot append to the
  // same recording.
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

namespace {
// Taken by value because replace_extension changes the path in place: "live-1-2.json" becomes
// "live-1-2.row" and the caller's path stays as it was.
std::filesystem::path row_note_of(std::filesystem::path facts_file) {
  return facts_file.replace_extension(".row");
}
}  // namespace

TakeJournal::~TakeJournal() {
  // The row first: the audio without it would be left over, its row's facts without the audio
  // are an empty take, which the next start drops.
  ::unlink(facts_file_.c_str());
  ::unlink(audio_file_.c_str());
  std::filesystem::path note = row_note_of(facts_file_);
  ::unlink(note.c_str());
  note += ".tmp";
  ::unlink(note.c_str());
}

void TakeJournal::row_written(std::int64_t id) {
  // Whole or not at all, so a note cut short names no row; not synced, as the journal is not.
  const std::filesystem::path note = row_note_of(facts_file_);
  std::filesystem::path temp = note;
  temp += ".tmp";
  auto fd = base::open_no_follow(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  base::Result<void, std::string> written;
  if (fd) {
    written = base::write_all(fd.value().get(), std::to_string(id));
  } else {
    written = base::err(fd.error());
  }
  // The rename runs only after a complete write, since it is what makes the note visible under its
  // final name.
  if (written && ::rename(temp.c_str(), note.c_str()) != 0) {
    written = base::err(base::errno_text(errno));
  }
  if (!written) {
    ::unlink(temp.c_str());
    TQ_WARN(kTarget,
            "history: the take's row cannot be noted beside its journal: " + written.error());
  }
}

std::optional<std::int64_t> TakeJournal::row_of(const std::filesystem::path& facts_file) {
  auto text = base::read_small_file(row_note_of(facts_file), /*follow_links=*/false);
  if (!text || text->empty() || text->size() > 20) return std::nullopt;
  std::int64_t id = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Builds the number digit by digit: "42" gives 4, then 4 * 10 + 2 = 42. A sign, space or
    // newline has already made the note unreadable.
    id = id * 10 + (c - '0');
  }
  return id > 0 ? std::optional<std::int64_t>(id) : std::nullopt;
}

void TakeJournal::append(std::span<const std::uint8_t> pcm) {
  std::lock_guard lock(mutex_);
  if (failed_ || pcm.empty()) return;
  auto written = base::write_all(
      fd_.get(), std::string_view(reinterpret_cast<const char*>(pcm.data()), pcm.size()));
  if (!written) {
    // Stays set for the journal's life: appending again after a failed write would leave a gap in
    // the middle of the recording.
    failed_ = true;
    TQ_WARN(kTarget, "history: the take's audio stopped being written as it is captured: " +
                         written.error() + "; its recording is kept in memory until its row");
  }
}

}  // namespace tq::history
