/*
 * Carries session events from worker threads to the test thread and lets the test sleep until
 * something changes. A post stores its task in the manual executor and then raises the Waker's
 * generation; wait_until() on the test thread runs the stored tasks, which append to the probe's
 * events, and sleeps until the generation moves on. The rest builds and prints event values.
 */
#include "session/session_harness.h"

#include <pthread.h>

#include <utility>

#include "support/patience.h"

namespace tq::test {

void Waker::notify() {
  {
    std::lock_guard lock(mutex_);
    ++generation_;
  }
  changed_.notify_all();
}

std::uint64_t Waker::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

bool Waker::wait_past(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [&] { return generation_ != seen; });
}

void WakingExecutor::post(base::Task task) {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  {
    std::lock_guard lock(mutex_);
    posters_.insert(name);
  }
  // The task goes in before the wake-up: a test woken first could find nothing to run, take the
  // new generation as seen and sleep on with the task waiting.
  inner_.post(std::move(task));
  waker_.notify();
}

base::TimerId WakingExecutor::post_after(base::Duration delay, base::Task task) {
  auto id = inner_.post_after(delay, std::move(task));
  waker_.notify();
  return id;
}

void WakingExecutor::defer(base::Task task) {
  inner_.defer(std::move(task));
  waker_.notify();
}

std::set<std::string> WakingExecutor::poster_thread_names() const {
  std::lock_guard lock(mutex_);
  return posters_;
}

SessionProbe::SessionProbe() {
  auto [tx, rx] = base::make_channel<net::SessionEvent>();
  events_tx_ = std::move(tx);
  events_rx_ = std::move(rx);
  // The callbacks run when the test thread runs the executor, so events_, times_ and ended_ need
  // no lock. They hold this, so the probe must not move.
  events_rx_.subscribe(
      executor_,
      [this](net::SessionEvent e) {
        events_.push_back(std::move(e));
        times_.push_back(std::chrono::steady_clock::now());
      },
      [this] { ended_ = true; });
  auto [mic_tx, mic_rx] = base::make_channel<net::AudioChunk>();
  mic = std::move(mic_tx);
  chunks_rx_ = std::move(mic_rx);
}

// Moves the sender out, so it can be taken once. A sender kept here would hold the stream open,
// and wait_for_end() would time out.
base::Sender<net::SessionEvent> SessionProbe::events_sender() { return std::move(events_tx_); }

base::Receiver<net::AudioChunk> SessionProbe::take_chunks() { return std::move(chunks_rx_); }

void SessionProbe::watch(peers::RecognitionPeer& peer) {
  peer.set_on_change([this] { waker_.notify(); });
}

bool SessionProbe::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + patient(limit);
  for (;;) {
    // Read before the tasks run and done() is asked. If it is 4 here and a post makes it 5 during
    // done(), wait_past(4) returns at once instead of missing the change.
    const auto seen = waker_.generation();
    executor_.manual().run_until_idle();
    if (done()) return true;
    if (!waker_.wait_past(seen, deadline)) {
      // Picks up a task that arrived just as the limit passed.
      executor_.manual().run_until_idle();
      return done();
    }
  }
}

bool SessionProbe::wait_for_events(std::size_t count, std::chrono::milliseconds limit) {
  return wait_until([&] { return events_.size() >= count; }, limit);
}

bool SessionProbe::wait_for_end(std::chrono::milliseconds limit) {
  return wait_until([&] { return ended_; }, limit);
}

net::SessionEvent partial(std::string text) {
  return {net::SessionEvent::Partial{std::move(text)}};
}

net::SessionEvent final_event(std::string cleaned, std::string lang,
                              std::vector<std::string> terms) {
  return {net::SessionEvent::Final{std::move(cleaned), std::move(lang), std::move(terms)}};
}

net::SessionEvent error_event(std::string code, std::string message) {
  return {net::SessionEvent::Error{std::move(code), std::move(message)}};
}

net::SessionEvent closed_event(std::string message) {
  return {net::SessionEvent::Closed{std::move(message)}};
}

std::string describe(const net::SessionEvent& event) {
  using E = net::SessionEvent;
  if (auto* p = std::get_if<E::Partial>(&event.value)) return "Partial(" + p->text + ")";
  if (auto* f = std::get_if<E::Final>(&event.value)) {
    std::string terms;
    for (const auto& t : f->terms) terms += (terms.empty() ? "" : ",") + t;
    return "Final(" + f->cleaned + ", " + f->lang + ", [" + terms + "])";
  }
  if (auto* e = std::get_if<E::Error>(&event.value))
    return "Error(" + e->code + ", " + e->message + ")";
  return "Closed(" + std::get<E::Closed>(event.value).message + ")";
}

net::AudioChunk chunk_of(std::uint8_t seed, std::size_t size) {
  return net::AudioChunk(size, seed);
}

}  // namespace tq::test

namespace tq::net {
// GoogleTest finds PrintTo through the argument's type, so it must live in that type's namespace.
void PrintTo(const SessionEvent& event, std::ostream* out) { *out << test::describe(event); }
}  // namespace tq::net
