#include "os/x11/atspi_thread.h"

#include <atspi/atspi.h>
#include <glib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "base/hand_over.h"
#include "base/thread_name.h"

namespace tq::os::x11::atspi {
namespace {

struct Job {
  std::function<void()> work;
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  bool abandoned = false;
};

// The thread is never joined, but its start reads the display through Xlib (libatspi asks the
// root window for the accessibility bus), and Xlib frees its locks at the process's exit: a
// process that ends while the thread starts (a second instance that finds the first) would
// crash in Xlib. The exit waits for a start in progress, a short while at most, and a start
// that comes later does not begin.
struct Start {
  std::mutex mutex;
  std::condition_variable done;
  bool starting = false;
  bool exiting = false;
};

Start& start() {
  static Start* instance = new Start();
  return *instance;
}

constexpr auto kExitWaitsForStart = std::chrono::seconds(1);

void wait_for_start_at_exit() {
  Start& s = start();
  std::unique_lock lock(s.mutex);
  s.exiting = true;
  s.done.wait_for(lock, kExitWaitsForStart, [&] { return !s.starting; });
}

class Thread {
 public:
  // The library starts on the thread, which may take a while (it asks the session bus for the
  // accessibility bus); calls queue meanwhile, and each caller waits only its own limit.
  Thread() : context_(g_main_context_new()) {
    std::atexit(wait_for_start_at_exit);
    std::thread([this] { main(); }).detach();
  }

  GMainContext* context() const { return context_; }
  bool connected() const { return connected_; }
  std::atomic<int> abandoned_running{0};

 private:
  void main() {
    base::set_thread_name("talvo-quorl-atspi");
    g_main_context_push_thread_default(context_);
    {
      std::lock_guard lock(start().mutex);
      if (start().exiting) return;
      start().starting = true;
    }
    // atspi_init gives 0 on success and 2 when no accessibility bus can be reached.
    connected_ = atspi_init() == 0;
    {
      std::lock_guard lock(start().mutex);
      start().starting = false;
    }
    start().done.notify_all();
    if (connected_) atspi_set_main_context(context_);
    GMainLoop* loop = g_main_loop_new(context_, FALSE);
    // The loop also delivers the library's own D-Bus traffic between calls.
    g_main_loop_run(loop);
  }

  GMainContext* context_ = nullptr;
  // Written before the loop runs the first job, read only by jobs.
  bool connected_ = false;
};

Thread& thread() {
  // Never ended: a job may still be inside the library when the process ends.
  static Thread* instance = new Thread();
  return *instance;
}

gboolean run_job(gpointer data) {
  base::taking_over(data);
  auto* job = static_cast<std::shared_ptr<Job>*>(data);
  (*job)->work();
  bool abandoned = false;
  {
    std::lock_guard lock((*job)->mutex);
    (*job)->done = true;
    abandoned = (*job)->abandoned;
  }
  (*job)->done_cv.notify_all();
  if (abandoned) --thread().abandoned_running;
  return G_SOURCE_REMOVE;
}

void drop_job(gpointer data) { delete static_cast<std::shared_ptr<Job>*>(data); }

gboolean run_posted(gpointer data) {
  base::taking_over(data);
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool run(std::function<void()> work, std::chrono::milliseconds limit) {
  Thread& owner = thread();
  if (owner.abandoned_running.load() > 0) return false;
  auto job = std::make_shared<Job>();
  job->work = std::move(work);
  auto* handed = new std::shared_ptr<Job>(job);
  base::handing_over(handed);
  g_main_context_invoke_full(owner.context(), G_PRIORITY_DEFAULT, run_job, handed, drop_job);
  std::unique_lock lock(job->mutex);
  if (job->done_cv.wait_for(lock, limit, [&] { return job->done; })) return true;
  job->abandoned = true;
  ++owner.abandoned_running;
  return false;
}

void post(std::function<void()> work) {
  auto* handed = new std::function<void()>(std::move(work));
  base::handing_over(handed);
  g_main_context_invoke_full(thread().context(), G_PRIORITY_DEFAULT, run_posted, handed,
                             drop_posted);
}

bool bus_connected() { return thread().connected(); }

}  // namespace tq::os::x11::atspi
