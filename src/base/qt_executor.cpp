#include "base/qt_executor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <atomic>

#include "base/timer_queue.h"

namespace tq::base {

struct QtExecutor::Impl {
  // What a wake posts to: a bare event that Qt itself makes (a copy of `kWake`), so that
  // nothing made by our code crosses from the posting thread. Qt's queue hands it over under
  // its own lock, which ThreadSanitizer cannot see: a functor of ours, built on the posting
  // thread and read on this one (or an event of ours, read by an application event filter),
  // looked to it like a race.
  struct Context final : QObject {
    explicit Context(Impl& owner) : impl(owner) {}
    void customEvent(QEvent*) override { impl.drain(); }
    Impl& impl;
  };

  TimerQueue queue;
  Context context{*this};
  QTimer timer;
  QThread* thread = QThread::currentThread();
  std::atomic<bool> wake_pending{false};

  // Tasks run in bounded batches so a task that keeps posting cannot starve Qt's own events.
  void drain() {
    wake_pending.store(false);
    for (int i = 0; i < 256; ++i) {
      auto task = queue.take_ready(std::chrono::steady_clock::now());
      if (!task) break;
      (*task)();
    }
    if (queue.has_ready(std::chrono::steady_clock::now())) {
      wake();
      return;
    }
    arm_timer();
  }

  void arm_timer() {
    auto due = queue.next_due();
    if (!due) {
      timer.stop();
      return;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *due - std::chrono::steady_clock::now());
    // Round up so the timer never fires just before the deadline and spins.
    auto ms = std::max<std::int64_t>(0, left.count() + 1);
    timer.start(static_cast<int>(std::min<std::int64_t>(ms, 24LL * 3600 * 1000)));
  }

  void wake() {
    if (wake_pending.exchange(true)) return;
    static const QEvent kWake(QEvent::User);
    QCoreApplication::postEvent(&context, kWake.clone());
  }
};

QtExecutor::QtExecutor() : impl_(std::make_shared<Impl>()) {
  impl_->timer.setSingleShot(true);
  impl_->timer.setTimerType(Qt::PreciseTimer);
  Impl* impl = impl_.get();
  QObject::connect(&impl_->timer, &QTimer::timeout, &impl_->context, [impl] { impl->drain(); });
}

QtExecutor::~QtExecutor() = default;

void QtExecutor::post(Task task) {
  impl_->queue.post(std::move(task));
  impl_->wake();
}

TimerId QtExecutor::post_after(Duration delay, Task task) {
  TimerId id = impl_->queue.add_timer(now() + std::max(delay, Duration::zero()), std::move(task));
  impl_->wake();
  return id;
}

void QtExecutor::cancel(TimerId id) { impl_->queue.cancel(id); }

void QtExecutor::defer(Task task) {
  impl_->queue.defer(std::move(task));
  impl_->wake();
}

TimePoint QtExecutor::now() const { return std::chrono::steady_clock::now(); }

WallTime QtExecutor::wall_now() const { return std::chrono::system_clock::now(); }

bool QtExecutor::on_executor_thread() const { return QThread::currentThread() == impl_->thread; }

}  // namespace tq::base
