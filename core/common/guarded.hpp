#pragma once
// A value behind a mutex that remembers when a holder left by an exception ("poisoned").
// Holders go on using the value; only callers that care ask whether it was poisoned.
#include <mutex>
#include <type_traits>

namespace velmora {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Runs fn(value&) under the lock and gives its result.
  template <class F>
  auto with(F&& fn) -> std::invoke_result_t<F, T&> {
    std::lock_guard lock(mutex_);
    try {
      return fn(value_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }
  template <class F>
  auto with(F&& fn) const -> std::invoke_result_t<F, const T&> {
    std::lock_guard lock(mutex_);
    return fn(value_);
  }

  T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace velmora
