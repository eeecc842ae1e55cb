#include "hud/take_audio.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace tq::hud {

std::shared_ptr<net::RecordingSink> TakeAudio::begin() {
  drop();
  buffer_ = std::make_shared<net::RecordingSink>();
  return buffer_;
}

std::vector<std::uint8_t> TakeAudio::hand_over_prefix() {
  std::shared_ptr<net::RecordingSink> first = std::exchange(buffer_, nullptr);
  std::vector<std::uint8_t> prefix = first ? first->take() : std::vector<std::uint8_t>{};
  prefix_ = prefix;
  first_buffer_ = std::move(first);
  buffer_ = std::make_shared<net::RecordingSink>();
  return prefix;
}

std::shared_ptr<net::RecordingSink> TakeAudio::sink() {
  if (!buffer_) buffer_ = std::make_shared<net::RecordingSink>();
  return buffer_;
}

std::vector<std::uint8_t> TakeAudio::take_recording() {
  std::shared_ptr<net::RecordingSink> buffer = std::exchange(buffer_, nullptr);
  std::vector<std::uint8_t> audio = buffer ? buffer->snapshot() : std::vector<std::uint8_t>{};
  std::optional<std::vector<std::uint8_t>> prefix = std::exchange(prefix_, std::nullopt);
  std::shared_ptr<net::RecordingSink> first = std::exchange(first_buffer_, nullptr);
  if (!prefix) return audio;
  // The new connection's buffer begins with the prefix it sent again (or part of it, when it
  // ended sooner); only what came after the prefix is new.
  const std::size_t resent = std::min(prefix->size(), audio.size());
  std::vector<std::uint8_t> joined = std::move(*prefix);
  if (first) {
    std::vector<std::uint8_t> late = first->snapshot();
    joined.insert(joined.end(), late.begin(), late.end());
  }
  joined.insert(joined.end(), audio.begin() + static_cast<std::ptrdiff_t>(resent), audio.end());
  return joined;
}

void TakeAudio::drop() {
  buffer_.reset();
  prefix_.reset();
  first_buffer_.reset();
}

}  // namespace tq::hud
