// A process-wide value that is replaced whole and read whole.
//
// Readers get a copy of the current value; a writer swaps in a complete new
// one. A reader therefore sees the old or the new value, never a mix of both.
// Safe for any number of concurrent readers and writers.
#pragma once

#include <mutex>
#include <utility>

namespace qd {

template <class T>
class Synchronized {
 public:
  Synchronized() = default;
  explicit Synchronized(T initial) : value_(std::move(initial)) {}

  T Get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return value_;
  }
  void Set(T value) {
    std::lock_guard<std::mutex> lock(mu_);
    value_ = std::move(value);
  }
  // Replaces the value by f(old) in one step.
  template <class F>
  T Update(F&& f) {
    std::lock_guard<std::mutex> lock(mu_);
    value_ = f(std::as_const(value_));
    return value_;
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

}  // namespace qd
