#include "velto/src/upstream/body_reader.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <limits>

namespace velto::upstream {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

// When a wait that begins now must end: now plus the limit, or never.
asio::steady_timer::time_point next_wait_end(std::chrono::milliseconds per_read) {
  const auto now = asio::steady_timer::clock_type::now();
  if (per_read >= std::chrono::duration_cast<std::chrono::milliseconds>(asio::steady_timer::time_point::max() - now)) {
    return asio::steady_timer::time_point::max();
  }
  return now + per_read;
}

}  // namespace

asio::awaitable<Result<SharedBody>> read_upstream_body(platform::client::Response response, std::uint64_t limit,
                                                       BodyReaderConstants constants) {
  if (response.status == 429) co_return std::unexpected(StreamErrorKind::RateLimited);
  auto exact = response.body.exact_size();
  if (exact && *exact > limit) co_return std::unexpected(StreamErrorKind::TooLarge);

  auto collected = std::make_shared<std::string>();
  if (exact) collected->reserve(static_cast<std::size_t>(std::min(*exact, limit)));
  // One deadline for the whole read, however the bytes arrive, and a shorter
  // one for each wait when the caller gives one.
  const auto end = asio::steady_timer::clock_type::now() + constants.deadline;
  asio::steady_timer deadline(co_await asio::this_coro::executor);
  for (;;) {
    deadline.expires_at(std::min(end, next_wait_end(constants.per_read)));
    auto next = co_await (response.body.next() ||
                          deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (next.index() == 1) co_return std::unexpected(StreamErrorKind::Upstream);
    auto& piece = std::get<0>(next);
    if (!piece) co_return std::unexpected(StreamErrorKind::Upstream);
    if (!*piece) co_return SharedBody(std::move(collected));  // the end: handed over, not copied
    if (saturating_add(collected->size(), (*piece)->size()) > limit) {
      co_return std::unexpected(StreamErrorKind::TooLarge);
    }
    collected->append(**piece);
  }
}

}  // namespace velto::upstream
