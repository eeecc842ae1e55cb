#pragma once
// A channel for one value whose receiver notices a dropped sender: a reply that can never come
// reads as "closed" instead of waiting forever (a replaced sign-in wakes its old waiter).

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/executor.h"

namespace tq::base {

namespace detail {
template <class T>
struct OneShotState {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_done = false;
  bool receiver_alive = true;
  bool delivered = false;
  Executor* executor = nullptr;
  std::function<void(std::optional<T>)> on_ready;

  // Called with the mutex held; returns the delivery to post, if it is due now.
  std::function<void()> take_delivery(const std::shared_ptr<OneShotState>& self) {
    if (!sender_done || !executor || delivered || !receiver_alive) return {};
    delivered = true;
    return [self] {
      std::function<void(std::optional<T>)> handler;
      std::optional<T> v;
      {
        std::lock_guard lock(self->mutex);
        if (!self->receiver_alive) return;
        handler = std::move(self->on_ready);
        v = std::move(self->value);
      }
      if (handler) handler(std::move(v));
    };
  }
};
}  // namespace detail

template <class T>
class OneShotReceiver;

template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      finish(std::nullopt);
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotSender() { finish(std::nullopt); }

  // False when the receiver is gone or a value was already sent.
  bool send(T value) {
    if (!state_) return false;
    bool alive;
    {
      std::lock_guard lock(state_->mutex);
      alive = state_->receiver_alive;
    }
    finish(std::move(value));
    return alive;
  }

  bool receiver_alive() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_alive;
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_one_shot();
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}

  void finish(std::optional<T> value) {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (value && state_->receiver_alive) state_->value = std::move(value);
      state_->sender_done = true;
      // Posted under the lock, like the channel's deliveries.
      if (auto delivery = state_->take_delivery(state_))
        state_->executor->post(std::move(delivery));
    }
    state_.reset();
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotReceiver() { close(); }

  // Calls `on_ready` on the executor with the value, or with nothing once the sender was
  // dropped without sending. Called at most once.
  void on_ready(Executor& executor, std::function<void(std::optional<T>)> handler) {
    std::function<void()> delivery;
    {
      std::lock_guard lock(state_->mutex);
      state_->executor = &executor;
      state_->on_ready = std::move(handler);
      delivery = state_->take_delivery(state_);
    }
    if (delivery) executor.post(std::move(delivery));
  }

  // Without waiting: the value when it was sent; nothing while pending or after a drop.
  std::optional<T> try_take() {
    std::lock_guard lock(state_->mutex);
    std::optional<T> v = std::move(state_->value);
    state_->value.reset();
    return v;
  }

  // True once the sender has either sent or been dropped.
  bool settled() const {
    std::lock_guard lock(state_->mutex);
    return state_->sender_done;
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_one_shot();
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}

  void close() {
    if (!state_) return;
    std::function<void(std::optional<T>)> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->on_ready);
      state_->value.reset();
    }
    state_.reset();
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot() {
  auto s = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(s), OneShotReceiver<T>(s)};
}

}  // namespace tq::base
