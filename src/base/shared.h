#pragma once
// Single-thread shared ownership with run-time borrow checks, for the long-lived records that
// start-up creates and the main thread shares (settings, account, history, dictionary). A
// conflicting borrow is an invariant breach and stops the program.

#include <memory>
#include <optional>
#include <utility>

#include "base/fatal.h"

namespace tq::base {

template <class T>
class Shared;

namespace detail {
template <class T>
struct SharedCell {
  template <class... A>
  explicit SharedCell(A&&... a) : value(std::forward<A>(a)...) {}
  T value;
  int borrows = 0;  // > 0 shared readers, -1 one writer
};
}  // namespace detail

template <class T>
class Ref {
 public:
  Ref(Ref&& o) noexcept : cell_(std::exchange(o.cell_, nullptr)) {}
  Ref(const Ref&) = delete;
  ~Ref() {
    if (cell_) --cell_->borrows;
  }
  const T& operator*() const { return cell_->value; }
  const T* operator->() const { return &cell_->value; }

 private:
  friend class Shared<T>;
  explicit Ref(detail::SharedCell<T>* c) : cell_(c) { ++cell_->borrows; }
  detail::SharedCell<T>* cell_;
};

template <class T>
class RefMut {
 public:
  RefMut(RefMut&& o) noexcept : cell_(std::exchange(o.cell_, nullptr)) {}
  RefMut(const RefMut&) = delete;
  ~RefMut() {
    if (cell_) cell_->borrows = 0;
  }
  T& operator*() const { return cell_->value; }
  T* operator->() const { return &cell_->value; }

 private:
  friend class Shared<T>;
  explicit RefMut(detail::SharedCell<T>* c) : cell_(c) { cell_->borrows = -1; }
  detail::SharedCell<T>* cell_;
};

template <class T>
class WeakShared;

template <class T>
class Shared {
 public:
  template <class... A>
  static Shared make(A&&... a) {
    return Shared(std::make_shared<detail::SharedCell<T>>(std::forward<A>(a)...));
  }

  Ref<T> borrow() const {
    if (cell_->borrows < 0) fatal("already mutably borrowed");
    return Ref<T>(cell_.get());
  }
  RefMut<T> borrow_mut() const {
    if (cell_->borrows != 0) fatal("already borrowed");
    return RefMut<T>(cell_.get());
  }
  // None while anything borrows the value: for work that can as well wait for a later turn.
  std::optional<RefMut<T>> try_borrow_mut() const {
    if (cell_->borrows != 0) return std::nullopt;
    return RefMut<T>(cell_.get());
  }
  WeakShared<T> weak() const { return WeakShared<T>(cell_); }
  long use_count() const { return cell_.use_count(); }

 private:
  friend class WeakShared<T>;
  explicit Shared(std::shared_ptr<detail::SharedCell<T>> c) : cell_(std::move(c)) {}
  std::shared_ptr<detail::SharedCell<T>> cell_;
};

// What a continuation holds: it does nothing once the owner is gone.
template <class T>
class WeakShared {
 public:
  WeakShared() = default;
  std::optional<Shared<T>> lock() const {
    if (auto c = cell_.lock()) return Shared<T>(std::move(c));
    return std::nullopt;
  }

 private:
  friend class Shared<T>;
  explicit WeakShared(const std::shared_ptr<detail::SharedCell<T>>& c) : cell_(c) {}
  std::weak_ptr<detail::SharedCell<T>> cell_;
};

}  // namespace tq::base
