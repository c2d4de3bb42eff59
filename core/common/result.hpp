#pragma once
// Result<T>: a value or an error (a text, plus a code where callers branch on the kind).
// Nothing is thrown across module borders; operations hand back one of these instead.
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace velmora {

// The kinds callers tell apart; everything else is `other` and only its text matters.
enum class ErrorCode {
  other,
  no_model,   // no speech model is selected or installed
  too_short,  // the recording is too short to transcribe
  transcribe, // the speech model failed on the recording
  timeout,    // a request's own time limit passed
  connect,    // name resolution, TCP or TLS set-up failed
};

struct Error {
  std::string text;
  ErrorCode code = ErrorCode::other;
};

inline Error fail(std::string text, ErrorCode code = ErrorCode::other) { return Error{std::move(text), code}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(state_).text; }
  ErrorCode code() const { return std::get<1>(state_).code; }
  // The error, moved out (the result is left holding an empty text).
  Error take_error() { return std::get<1>(std::move(state_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_.text; }
  ErrorCode code() const { return error_.code; }
  Error take_error() { return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

// One failure to check instead of two: the outer error, else the inner result.
template <class T>
Result<T> flatten(Result<Result<T>> nested) {
  if (!nested) return nested.take_error();
  return std::move(nested).value();
}

// The text of the exception being handled.
inline std::string describe_current_exception() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Runs `fn` and turns anything it throws into "<step>: <what>". The one place a call into
// code that may throw (whisper.cpp, a job) is caught.
template <class F>
auto catching(std::string_view step, F&& fn) -> Result<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  try {
    if constexpr (std::is_void_v<R>) {
      std::forward<F>(fn)();
      return {};
    } else {
      return Result<R>(std::forward<F>(fn)());
    }
  } catch (...) {
    return fail(std::string(step) + ": " + describe_current_exception());
  }
}

}  // namespace velmora
