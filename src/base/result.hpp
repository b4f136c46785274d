#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace ondrel {

// The outcome of an operation that fails with a message text: either a value
// or the text a caller shows (Chinese, or an underlying error's own words).
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}

  static Result failure(std::string message) { return Result(Failure{std::move(message)}); }

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(state_).message; }

 private:
  struct Failure {
    std::string message;
  };
  explicit Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  std::variant<T, Failure> state_;
};

// The outcome of an operation that gives nothing back: success (a default
// `Status`, as in `return {};`), or the message text of its failure.
class [[nodiscard]] Status {
 public:
  Status() = default;

  static Status failure(std::string message) {
    Status failed;
    failed.error_ = std::move(message);
    return failed;
  }

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  const std::string& error() const { return error_.value(); }

 private:
  std::optional<std::string> error_;
};

// Shorthand for `Result<T>::failure` and `Status::failure` where the type is
// known from context.
struct Fail {
  std::string message;
  template <typename T>
  operator Result<T>() && {
    return Result<T>::failure(std::move(message));
  }
  operator Status() && { return Status::failure(std::move(message)); }
};

}  // namespace ondrel
