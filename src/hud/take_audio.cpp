/*
 * Joins the audio of a take's successive recorders into one recording. The current buffer fills
 * while a recorder runs; a reconnect moves its bytes to the end of the earlier ones and opens a
 * new buffer, and taking the recording puts both together. The journal receives the same bytes
 * alongside and is handed out separately.
 */
#include "hud/take_audio.h"

#include <utility>

namespace tq::hud {

std::shared_ptr<net::RecordingSink> TakeAudio::begin(
    std::shared_ptr<history::TakeJournal> journal) {
  drop();
  // Set before the buffer is made, since fresh_buffer connects the mirror only when a journal is
  // present.
  journal_ = std::move(journal);
  buffer_ = fresh_buffer();
  return buffer_;
}

net::RecordingSink::Mirror TakeAudio::to_journal() const {
  // Not owned by the capture: the journal goes when the take's row is written, however long a
  // recorder still delivers.
  return
      [journal = std::weak_ptr<history::TakeJournal>(journal_)](std::span<const std::uint8_t> pcm) {
        if (auto j = journal.lock()) j->append(pcm);
      };
}

std::shared_ptr<net::RecordingSink> TakeAudio::fresh_buffer() {
  auto buffer = std::make_shared<net::RecordingSink>();
  if (journal_) buffer->mirror_to(to_journal());
  return buffer;
}

void TakeAudio::keep_journal(std::shared_ptr<history::TakeJournal> journal) {
  journal_ = std::move(journal);
  if (!journal_) return;
  // The earlier bytes go first, then the current buffer from its start, so the journal keeps the
  // recording's order.
  if (!earlier_.empty()) journal_->append(earlier_);
  if (buffer_) buffer_->mirror_from_start(to_journal());
}

std::vector<std::uint8_t> TakeAudio::hand_over_prefix() {
  if (std::shared_ptr<net::RecordingSink> old = std::exchange(buffer_, nullptr)) {
    // What the old recorder still delivers is not the take's: nor is it the journal's.
    old->mirror_to({});
    std::vector<std::uint8_t> captured = old->take();
    earlier_.insert(earlier_.end(), captured.begin(), captured.end());
  }
  buffer_ = fresh_buffer();
  // Returns a copy and keeps the bytes: after recorders of 100 and 50 bytes, the second reconnect
  // gets all 150.
  return earlier_;
}

std::shared_ptr<net::RecordingSink> TakeAudio::sink() {
  if (!buffer_) buffer_ = fresh_buffer();
  return buffer_;
}

std::vector<std::uint8_t> TakeAudio::take_recording() {
  std::shared_ptr<net::RecordingSink> buffer = std::exchange(buffer_, nullptr);
  std::vector<std::uint8_t> audio = std::exchange(earlier_, {});
  if (buffer) {
    std::vector<std::uint8_t> latest = buffer->snapshot();
    audio.insert(audio.end(), latest.begin(), latest.end());
  }
  return audio;
}

std::shared_ptr<history::TakeJournal> TakeAudio::take_journal() {
  return std::exchange(journal_, nullptr);
}

void TakeAudio::drop() {
  buffer_.reset();
  earlier_.clear();
  journal_.reset();
}

}  // namespace tq::hud
