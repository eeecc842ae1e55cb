#include "hud/take_audio.h"

#include <utility>

namespace tq::hud {

std::shared_ptr<net::RecordingSink> TakeAudio::begin() {
  drop();
  buffer_ = std::make_shared<net::RecordingSink>();
  return buffer_;
}

std::vector<std::uint8_t> TakeAudio::hand_over_prefix() {
  if (std::shared_ptr<net::RecordingSink> old = std::exchange(buffer_, nullptr)) {
    std::vector<std::uint8_t> captured = old->take();
    earlier_.insert(earlier_.end(), captured.begin(), captured.end());
  }
  buffer_ = std::make_shared<net::RecordingSink>();
  return earlier_;
}

std::shared_ptr<net::RecordingSink> TakeAudio::sink() {
  if (!buffer_) buffer_ = std::make_shared<net::RecordingSink>();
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

void TakeAudio::drop() {
  buffer_.reset();
  earlier_.clear();
}

}  // namespace tq::hud
