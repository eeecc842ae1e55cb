#pragma once
// Joins a real session (worker threads, a real peer on loopback) with a test's virtual time:
// the session's events land in a ManualExecutor that only the test thread runs, and the test
// waits, with a real-time limit, until the events or the peer's records show what it expects.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "base/channel.h"
#include "peers/recognition_peer.h"
#include "session/net.h"
#include "support/manual_executor.h"

namespace tq::test {

// Wakes the waiting test when something it may wait for happened.
class Waker {
 public:
  void notify();
  std::uint64_t generation() const;
  // False when the limit passed with nothing new since `seen`.
  bool wait_past(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t generation_ = 0;
};

// The test's main-thread executor: tasks wait in a ManualExecutor; posting one wakes the test
// and notes the posting thread's name.
class WakingExecutor final : public base::Executor {
 public:
  explicit WakingExecutor(Waker& waker) : waker_(waker) {}
  void post(base::Task task) override;
  base::TimerId post_after(base::Duration delay, base::Task task) override;
  void cancel(base::TimerId id) override { inner_.cancel(id); }
  void defer(base::Task task) override;
  base::TimePoint now() const override { return inner_.now(); }
  base::WallTime wall_now() const override { return inner_.wall_now(); }
  bool on_executor_thread() const override { return inner_.on_executor_thread(); }

  ManualExecutor& manual() { return inner_; }
  std::set<std::string> poster_thread_names() const;

 private:
  Waker& waker_;
  ManualExecutor inner_;
  mutable std::mutex mutex_;
  std::set<std::string> posters_;
};

class SessionProbe {
 public:
  SessionProbe();

  // The sending end for the session's events (one session per probe).
  base::Sender<net::SessionEvent> events_sender();
  // The microphone's channel: the test sends on `mic` and drops it to end the audio.
  base::Receiver<net::AudioChunk> take_chunks();
  base::Sender<net::AudioChunk> mic;

  // Wakes the probe's waits on every change of the peer's records.
  void watch(peers::RecognitionPeer& peer);

  // Runs the executor until `done` holds or `limit` (as long as patient() makes it for this
  // build) passes; false on the limit.
  bool wait_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(5));
  bool wait_for_events(std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Until the event stream has ended (every sender gone).
  bool wait_for_end(std::chrono::milliseconds limit = std::chrono::seconds(5));

  const std::vector<net::SessionEvent>& events() const { return events_; }
  std::vector<std::chrono::steady_clock::time_point> event_times() const { return times_; }
  bool ended() const { return ended_; }
  WakingExecutor& executor() { return executor_; }

 private:
  Waker waker_;
  WakingExecutor executor_{waker_};
  base::Sender<net::SessionEvent> events_tx_;
  base::Receiver<net::SessionEvent> events_rx_;
  base::Receiver<net::AudioChunk> chunks_rx_;
  std::vector<net::SessionEvent> events_;
  std::vector<std::chrono::steady_clock::time_point> times_;
  bool ended_ = false;
};

// Readable event values for expectations.
net::SessionEvent partial(std::string text);
net::SessionEvent final_event(std::string cleaned, std::string lang = "",
                              std::vector<std::string> terms = {});
net::SessionEvent error_event(std::string code, std::string message);
net::SessionEvent closed_event(std::string message);
std::string describe(const net::SessionEvent& event);

// A 3,200-byte chunk whose bytes all hold `seed`, so order can be checked.
net::AudioChunk chunk_of(std::uint8_t seed, std::size_t size = net::kFrameBytes);

}  // namespace tq::test

namespace tq::net {
// How GoogleTest prints an event.
void PrintTo(const SessionEvent& event, std::ostream* out);
}  // namespace tq::net
