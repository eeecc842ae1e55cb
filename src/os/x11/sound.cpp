/*
 * Carries out mute and unmute requests on one worker thread, each over a PulseAudio connection of
 * its own that the thread drives by hand. A caller only queues a flag, and the first one starts
 * the thread; the worker takes the flags in order and talks to the server with the lock released.
 * A mute notes the default output and its state, and the next unmute acts on that note rather than
 * on the default of its own time. The queue and its flags are shared under the mutex, while the
 * note belongs to the worker. Failures end in the log and do not reach the caller.
 */
#include "os/x11/sound.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/thread_name.h"

namespace tq::os::x11 {
namespace {

constexpr const char* kSoundTarget = "talvo_quorl_client::os";
// A sound server that does not answer within this costs one request, never the caller.
constexpr auto kServerLimit = std::chrono::seconds(3);

// One connection for one request; a request is rare (twice a take), so nothing is kept open.
class PulseConnection {
 public:
  // Either pointer stays null when libpulse cannot make its object. Connecting refuses without a
  // context, so the queries below may be used only after it has returned an empty text.
  PulseConnection() : loop_(pa_mainloop_new()) {
    if (loop_) context_ = pa_context_new(pa_mainloop_get_api(loop_), "Talvo Quorl");
  }
  ~PulseConnection() {
    if (context_) {
      // The context works through the loop's API, so it has to go before the loop is freed.
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // The reason when the server cannot be reached; an empty text when connected.
  std::string connect(const std::optional<std::string>& server) {
    if (!context_) return "no client context";
    // Set once for the whole connection, not for each step: if connecting takes 2 seconds, all the
    // queries after it share the 1 second left.
    deadline_ = std::chrono::steady_clock::now() + kServerLimit;
    if (pa_context_connect(context_, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0) {
      return pa_strerror(pa_context_errno(context_));
    }
    // The wait ends on a failed context as well as on a ready one; this tells the two apart
    // afterwards.
    bool gone = false;
    const bool ready = run_until([&] {
      const pa_context_state_t s = pa_context_get_state(context_);
      gone = !PA_CONTEXT_IS_GOOD(s);
      return s == PA_CONTEXT_READY || gone;
    });
    if (!ready) return "no answer within 3 seconds";
    if (gone) return pa_strerror(pa_context_errno(context_));
    return "";
  }

  std::optional<std::string> default_sink() {
    std::optional<std::string> name;
    // The callback writes into a local through the bare pointer. That holds because finish returns
    // only once the operation has ended or been cancelled.
    finish(pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* out) {
          if (info && info->default_sink_name && *info->default_sink_name)
            *static_cast<std::optional<std::string>*>(out) = info->default_sink_name;
        },
        &name));
    return name;
  }

  std::optional<bool> sink_muted(const std::string& sink) {
    std::optional<bool> muted;
    finish(pa_context_get_sink_info_by_name(
        context_, sink.c_str(),
        [](pa_context*, const pa_sink_info* info, int, void* out) {
          // libpulse calls once with the sink and once more with a null info to mark the end of
          // the list, so a null must leave the answer already stored alone.
          if (info) *static_cast<std::optional<bool>*>(out) = info->mute != 0;
        },
        &muted));
    return muted;
  }

  bool set_sink_muted(const std::string& sink, bool muted) {
    bool ok = false;
    finish(pa_context_set_sink_mute_by_name(
        context_, sink.c_str(), muted ? 1 : 0,
        [](pa_context*, int success, void* out) { *static_cast<bool*>(out) = success != 0; }, &ok));
    return ok;
  }

  std::string error() const { return pa_strerror(pa_context_errno(context_)); }

 private:
  bool run_until(const std::function<bool()>& done) {
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline_) return false;
      // The timeout is in microseconds: a silent server still lets the loop wake every tenth of a
      // second to look at the deadline.
      if (pa_mainloop_prepare(loop_, 100'000) < 0 || pa_mainloop_poll(loop_) < 0 ||
          pa_mainloop_dispatch(loop_) < 0) {
        return false;
      }
    }
    return true;
  }

  void finish(pa_operation* op) {
    // No operation means the request could not even be made; the caller's variable then keeps its
    // starting value, none or false, which reads as failure.
    if (!op) return;
    (void)run_until([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    // After a timeout the operation may still be pending, and its callback would later write to a
    // local that is gone. Cancelling one that has finished changes nothing.
    pa_operation_cancel(op);
    pa_operation_unref(op);
  }

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace

struct SoundServerMute::State {
  std::optional<std::string> server;
  std::mutex mutex;
  // Serves both directions: a new request or the stop wakes the worker, a finished request wakes
  // those who wait for the queue to drain. Hence notify_all throughout.
  std::condition_variable changed;
  std::deque<bool> requests;
  // True from taking a request off the queue until it is carried out, when an empty queue alone
  // would look like finished work.
  bool busy = false;
  bool stopping = false;
  std::thread worker;

  // Worker thread only: the output muted for the take and what it was before, so the unmute
  // puts back exactly that on the same output even when the default changed meanwhile.
  std::optional<std::string> muted_sink;
  bool was_muted = false;
  bool told_no_server = false;

  void mute() {
    if (muted_sink) return;  // a second mute keeps the person's state read by the first
    PulseConnection pulse;
    if (!connected(pulse)) return;
    auto sink = pulse.default_sink();
    if (!sink) {
      TQ_INFO(kSoundTarget, "sound server: no default output; the output is not muted");
      return;
    }
    auto muted = pulse.sink_muted(*sink);
    if (!muted) {
      TQ_INFO(kSoundTarget, "sound server: the default output " + *sink +
                                " cannot be read; the output is not muted");
      return;
    }
    // Noted before the mute is tried and kept if it fails: a request that timed out may still have
    // reached the server, and the unmute then undoes it. An output found muted is noted too, but
    // neither call changes it.
    muted_sink = *sink;
    was_muted = *muted;
    if (!was_muted && !pulse.set_sink_muted(*sink, true)) {
      TQ_INFO(kSoundTarget, "sound server: muting " + *sink + " failed: " + pulse.error());
    }
  }

  void unmute() {
    if (!muted_sink) return;
    // Taken out before anything can fail, so one unmute closes the pair and the next mute reads
    // the output's state anew.
    const std::string sink = std::exchange(muted_sink, std::nullopt).value();
    if (was_muted) return;
    PulseConnection pulse;
    if (!connected(pulse)) return;
    if (!pulse.set_sink_muted(sink, false)) {
      TQ_INFO(kSoundTarget, "sound server: unmuting " + sink + " failed: " + pulse.error());
    }
  }

  bool connected(PulseConnection& pulse) {
    const std::string reason = pulse.connect(server);
    if (reason.empty()) {
      told_no_server = false;
      return true;
    }
    // Logs the first failure of a row only: fail, fail, connect, fail gives two lines, since a
    // connection resets the flag.
    if (!std::exchange(told_no_server, true)) {
      TQ_INFO(kSoundTarget, "sound server: none answered (" + reason +
                                "); the output is not muted while recording");
    }
    return false;
  }

  void run() {
    base::set_thread_name("talvo-quorl-mute");
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return stopping || !requests.empty(); });
      // Looks at the queue, not at the stop: requests made before the stop are still carried out,
      // so a last unmute is not lost to the destructor.
      if (requests.empty()) return;
      const bool muted = requests.front();
      requests.pop_front();
      busy = true;
      // The server may take seconds to answer; holding the lock meanwhile would block whoever
      // calls set_muted.
      lock.unlock();
      if (muted) {
        mute();
      } else {
        unmute();
      }
      lock.lock();
      busy = false;
      changed.notify_all();
    }
  }
};

SoundServerMute::SoundServerMute(std::optional<std::string> server)
    : state_(std::make_shared<State>()) {
  state_->server = std::move(server);
}

SoundServerMute::~SoundServerMute() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  // Waits for the requests still queued, so it can last up to about the server limit for each of
  // them.
  if (state_->worker.joinable()) state_->worker.join();
}

void SoundServerMute::set_muted(bool muted) {
  std::lock_guard lock(state_->mutex);
  // The thread gets a plain pointer to the state, which stays valid because the destructor joins
  // before the state is released. It cannot take a request until this call gives up the lock.
  if (!state_->worker.joinable()) state_->worker = std::thread([s = state_.get()] { s->run(); });
  state_->requests.push_back(muted);
  state_->changed.notify_all();
}

void SoundServerMute::wait_until_done() {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [this] { return state_->requests.empty() && !state_->busy; });
}

void set_output_muted_through_sound_server(bool muted) {
  // Never destroyed: a request may still be on its way when the program ends.
  static SoundServerMute* const mute = new SoundServerMute();
  mute->set_muted(muted);
}

}  // namespace tq::os::x11
