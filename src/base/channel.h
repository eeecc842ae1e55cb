#pragma once
// Unbounded channel with many senders and one receiver that delivers on an executor. The only way
// other threads hand work to the main thread: commands, deep links, session events, audio levels.
// A send after the receiver is gone is dropped; the stream ends once the last sender is gone.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/executor.h"

namespace tq::base {

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_alive = true;
  bool ended = false;
  Executor* executor = nullptr;
  std::function<void(T)> on_item;
  std::function<void()> on_end;
};
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { detach(); }

  // Never blocks. False when the receiver is gone (the value is dropped) or this is empty.
  bool send(T value) const {
    if (!state_) return false;
    // Posting under the lock: once the receiver has closed, no sender can still reach an
    // executor that may be gone with it.
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    state_->items.push_back(std::move(value));
    if (state_->executor) state_->executor->post([s = state_] { deliver_one(s); });
    return true;
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend class Receiver<T>;
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();

  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    attach();
  }
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void detach() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0 && state_->executor) {
        state_->executor->post([s = state_] { deliver_end(s); });
      }
    }
    state_.reset();
  }

  static void deliver_one(const std::shared_ptr<detail::ChannelState<T>>& s) {
    std::function<void(T)> handler;
    std::optional<T> item;
    {
      std::lock_guard lock(s->mutex);
      if (!s->receiver_alive || s->items.empty()) return;
      item.emplace(std::move(s->items.front()));
      s->items.pop_front();
      handler = s->on_item;
    }
    if (handler) handler(std::move(*item));
  }

  static void deliver_end(const std::shared_ptr<detail::ChannelState<T>>& s) {
    std::function<void()> handler;
    {
      std::lock_guard lock(s->mutex);
      if (!s->receiver_alive || s->ended || s->senders != 0 || !s->items.empty()) return;
      s->ended = true;
      handler = s->on_end;
    }
    if (handler) handler();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Starts delivery on `executor`: each value, in send order, one per executor turn, then
  // `on_end` once every sender is gone. Values sent before this call wait and come first.
  void subscribe(Executor& executor, std::function<void(T)> on_item,
                 std::function<void()> on_end = {}) {
    // Posted under the lock, as a send posts: a last sender that goes meanwhile then finds its
    // end notice queued behind these deliveries, not lost beside them.
    std::lock_guard lock(state_->mutex);
    state_->executor = &executor;
    state_->on_item = std::move(on_item);
    state_->on_end = std::move(on_end);
    for (std::size_t i = 0; i < state_->items.size(); ++i) {
      executor.post([s = state_] { Sender<T>::deliver_one(s); });
    }
    if (state_->senders == 0) executor.post([s = state_] { Sender<T>::deliver_end(s); });
  }

  // Takes a waiting value without subscribing.
  std::optional<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    if (state_->items.empty()) return std::nullopt;
    T value = std::move(state_->items.front());
    state_->items.pop_front();
    return value;
  }

  // True once every sender is gone and nothing waits.
  bool finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0 && state_->items.empty();
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    std::function<void(T)> on_item;
    std::function<void()> on_end;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->items);
      on_item.swap(state_->on_item);
      on_end.swap(state_->on_end);
      state_->executor = nullptr;
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tq::base
