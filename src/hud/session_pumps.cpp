/*
 * Keeps each stream's receiver in a map under a fresh number, by which the stream's end finds and
 * erases it.
 */
#include "hud/session_pumps.h"

#include <utility>

namespace tq::hud {

void SessionPumps::listen(base::Receiver<net::SessionEvent> events,
                          std::function<void(const net::SessionEvent&)> on_event,
                          std::function<void()> on_end) {
  const std::uint64_t pump = ++next_;
  auto [it, inserted] = pumps_.emplace(pump, std::move(events));
  // Subscribes through the map's entry, because the argument has been moved from.
  it->second.subscribe(
      ctx_.app.main,
      [life = ctx_.life, on_event = std::move(on_event)](net::SessionEvent event) {
        if (auto keep = life.lock()) on_event(event);
      },
      [this, life = ctx_.life, pump, on_end = std::move(on_end)] {
        auto keep = life.lock();
        if (!keep) return;
        if (on_end) on_end();
        // Erasing here would destroy the receiver during its own callback.
        ctx_.soon([this, pump] { pumps_.erase(pump); });
      });
}

}  // namespace tq::hud
