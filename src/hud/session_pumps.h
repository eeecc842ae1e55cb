#pragma once
// The session event streams a part of the controller listens to. Each stream's receiver is kept
// until the stream ends, and goes on a later turn, outside its own callback.

#include <cstdint>
#include <functional>
#include <map>

#include "base/channel.h"
#include "hud/controller_context.h"
#include "session/net.h"

namespace tq::hud {

class SessionPumps {
 public:
  explicit SessionPumps(const ControllerContext& ctx) : ctx_(ctx) {}

  // Delivers each event of `events` to `on_event` on the main thread, then, once the stream has
  // ended, runs `on_end` (when given); both only while the controller lives.
  void listen(base::Receiver<net::SessionEvent> events,
              std::function<void(const net::SessionEvent&)> on_event,
              std::function<void()> on_end = {});

 private:
  const ControllerContext& ctx_;
  std::map<std::uint64_t, base::Receiver<net::SessionEvent>> pumps_;
  std::uint64_t next_ = 0;
};

}  // namespace tq::hud
