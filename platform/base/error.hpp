// Errors as values. Each domain has its own closed kind enum; `Error<Kind>`
// pairs it with a human-readable message. No exception crosses a module
// boundary or a co_await.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace platform {

// Kinds for failures that are not owned by a more specific domain.
enum class Errc {
  io,          // operating-system or file-system failure
  invalid,     // malformed input
  not_found,
  cancelled,
  timeout,
  unavailable,
  internal,
  refused,     // a policy turned it down: asking again brings the same answer
};

template <typename Kind = Errc>
struct Error {
  Kind kind;
  std::string message;

  friend bool operator==(const Error&, const Error&) = default;
};

template <typename T, typename Kind = Errc>
using Result = std::expected<T, Error<Kind>>;

template <typename Kind>
[[nodiscard]] std::unexpected<Error<Kind>> fail(Kind kind, std::string message) {
  return std::unexpected(Error<Kind>{kind, std::move(message)});
}

}  // namespace platform

// Propagates the error of a Result inside a function returning a compatible Result.
#define NALVO_TRY(var, expr)                              \
  auto var##_result_ = (expr);                           \
  if (!var##_result_) return std::unexpected(std::move(var##_result_).error()); \
  auto var = std::move(*var##_result_)

// The coroutine form: co_return instead of return.
#define NALVO_CO_TRY(var, expr)                           \
  auto var##_result_ = (expr);                           \
  if (!var##_result_) co_return std::unexpected(std::move(var##_result_).error()); \
  auto var = std::move(*var##_result_)
