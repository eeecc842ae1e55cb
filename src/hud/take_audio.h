#pragma once
// The live take's recorded audio, with one owner: the buffer the connection records into and,
// after a reconnect, the first connection's bytes that the new connection sends again first,
// with the first buffer, which keeps whatever the first connection still sent after its bytes
// became the prefix. The take's recording is the prefix, those late bytes, then what the new
// connection sent after its prefix.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "session/net.h"

namespace tq::hud {

class TakeAudio {
 public:
  // A fresh buffer for a take's first connection; whatever was recorded before is forgotten.
  std::shared_ptr<net::RecordingSink> begin();
  // Before a reconnect: the buffer gives up its bytes as the prefix the new connection sends
  // again, so that the recording holds them once, and a fresh buffer takes its place.
  std::vector<std::uint8_t> hand_over_prefix();
  // The buffer the connection records into, made when there is none.
  std::shared_ptr<net::RecordingSink> sink();
  // The take's recording, once: afterwards nothing is held.
  std::vector<std::uint8_t> take_recording();
  void drop();

 private:
  std::shared_ptr<net::RecordingSink> buffer_;
  std::optional<std::vector<std::uint8_t>> prefix_;
  std::shared_ptr<net::RecordingSink> first_buffer_;
};

}  // namespace tq::hud
