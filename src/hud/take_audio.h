#pragma once
// The live take's recorded audio, with one owner: what the take's recorders captured, whether or
// not a connection sent it. A reconnect starts a new recorder, which captures into a buffer of
// its own after the first one's bytes; those bytes are also what the new connection sends first.

#include <cstdint>
#include <memory>
#include <vector>

#include "session/net.h"

namespace tq::hud {

class TakeAudio {
 public:
  // A fresh buffer for a take's first recorder; whatever was recorded before is forgotten.
  std::shared_ptr<net::RecordingSink> begin();
  // Before a reconnect: the take's audio so far, which the new connection sends again first. It
  // stays the start of the recording; the next recorder captures into a fresh buffer, and what
  // the old one still delivers while it stops is not kept.
  std::vector<std::uint8_t> hand_over_prefix();
  // The buffer the take's recorder captures into, made when there is none.
  std::shared_ptr<net::RecordingSink> sink();
  // The take's recording, once: afterwards nothing is held.
  std::vector<std::uint8_t> take_recording();
  void drop();

 private:
  std::shared_ptr<net::RecordingSink> buffer_;
  // What the take's earlier recorders captured, in order.
  std::vector<std::uint8_t> earlier_;
};

}  // namespace tq::hud
