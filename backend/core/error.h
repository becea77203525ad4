// Errors are values: every store, cloud and print function returns a Result
// instead of throwing across a library boundary.
//
// An Error has a text and may keep the error it wraps (its cause). Wrapping
// builds the text "context: cause-text" and keeps the cause reachable, so a
// caller can still find a detail (the store's no-rows condition, an HTTP
// status) deep inside a wrapped error with Find<T>() or Is<T>(). Details are
// plain structs deriving from ErrorDetail; callers test kinds, never texts.
//
// Error and Result are immutable values and safe to copy between threads.
#pragma once

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace qd {

// Base of the typed facts an error can carry (HTTP status, no rows, ...).
struct ErrorDetail {
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}

  // An error with a typed detail that callers can find through wraps.
  template <class D>
  static Error WithDetail(std::string text, D detail) {
    Error e(std::move(text));
    e.detail_ = std::make_shared<const D>(std::move(detail));
    return e;
  }

  // "context: cause-text", keeping the cause (the "%w" of our messages).
  static Error Wrap(std::string_view context, const Error& cause);

  // Wrap, with a typed detail on the new error (an HTTP status whose cause
  // must stay reachable too).
  template <class D>
  static Error WrapWithDetail(std::string_view context, const Error& cause, D detail) {
    Error e = Wrap(context, cause);
    e.detail_ = std::make_shared<const D>(std::move(detail));
    return e;
  }

  const std::string& Text() const { return text_; }
  const Error* Cause() const { return cause_.get(); }

  // The first detail of type D on this error or any error it wraps.
  template <class D>
  const D* Find() const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
      if (auto* d = dynamic_cast<const D*>(e->detail_.get())) return d;
    }
    return nullptr;
  }
  template <class D>
  bool Is() const {
    return Find<D>() != nullptr;
  }

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const ErrorDetail> detail_;
};

// A value or the error that prevented it.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  // By value, so `for (auto& x : *Query(...))` does not dangle.
  T value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T value_or(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }

 private:
  std::variant<T, Error> v_;
};

// Success, or the error of a step that gives no value.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const {
    assert(!ok());
    return *error_;
  }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

inline Status Ok() { return {}; }

// The store's "no rows" condition: one sentinel, tested by kind.
struct NoRowsDetail : ErrorDetail {};
Error ErrNoRows();
inline bool IsNoRows(const Error& e) { return e.Is<NoRowsDetail>(); }

}  // namespace qd
