#include "portun/src/orvo/upstream/limiter.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace orvo {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// One admission under way: counted in `pending` from its start until its
// end, which comes exactly once (refused, expired, cancelled, abandoned, or
// when its permit goes back), whatever path the coroutine takes out.
class UpstreamLimiter::Admission {
 public:
  explicit Admission(UpstreamLimiter& limiter)
      : limiter_(&limiter), count_(limiter.pending_.fetch_add(1, std::memory_order_relaxed) + 1) {}
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;
  ~Admission() {
    if (limiter_) limiter_->pending_.fetch_sub(1, std::memory_order_relaxed);
  }

  std::uint64_t count() const { return count_; }
  // The permit carries the admission from here on.
  void hand_over() { limiter_ = nullptr; }

 private:
  UpstreamLimiter* limiter_;
  std::uint64_t count_;
};

UpstreamPermit::UpstreamPermit(UpstreamPermit&& other) noexcept
    : limiter_(std::exchange(other.limiter_, nullptr)), permit_(std::move(other.permit_)) {}

UpstreamPermit& UpstreamPermit::operator=(UpstreamPermit&& other) noexcept {
  if (this != &other) {
    release();
    limiter_ = std::exchange(other.limiter_, nullptr);
    permit_ = std::move(other.permit_);
  }
  return *this;
}

UpstreamPermit::~UpstreamPermit() { release(); }

void UpstreamPermit::release() {
  permit_.release();  // the longest waiter gets it before the admission ends
  if (auto* limiter = std::exchange(limiter_, nullptr)) {
    limiter->pending_.fetch_sub(1, std::memory_order_relaxed);
  }
}

std::uint64_t UpstreamLimiter::limit_for(unsigned processors) {
  if (processors == 0) return 32;
  return std::clamp<std::uint64_t>(2ull * processors, 32, 256);
}

UpstreamLimiter::UpstreamLimiter(std::uint64_t limit)
    : limit_(limit), semaphore_(static_cast<std::size_t>(limit)) {}

std::uint64_t UpstreamLimiter::active() const {
  const std::uint64_t free = free_permits();
  return free >= limit_ ? 0 : limit_ - free;
}

void UpstreamLimiter::record_peak() {
  const std::uint64_t now_active = active();
  std::uint64_t seen = peak_.load(std::memory_order_relaxed);
  while (seen < now_active && !peak_.compare_exchange_weak(seen, now_active, std::memory_order_relaxed)) {
  }
}

UpstreamPermit UpstreamLimiter::grant(Admission& admission, platform::sync::Semaphore::Permit permit) {
  record_peak();
  admission.hand_over();
  return UpstreamPermit(*this, std::move(permit));
}

asio::awaitable<std::expected<UpstreamPermit, UpstreamError>> UpstreamLimiter::admit(
    std::chrono::nanoseconds wait_bound) {
  Admission admission(*this);
  if (admission.count() > 4 * limit_) {
    rejected_.fetch_add(1, std::memory_order_relaxed);
    co_return std::unexpected(upstream_error(UpstreamErrorKind::capacity));
  }
  if (auto permit = semaphore_.try_acquire()) co_return grant(admission, std::move(*permit));
  waits_.fetch_add(1, std::memory_order_relaxed);

  asio::steady_timer deadline(co_await asio::this_coro::executor, wait_bound);
  auto first = co_await (semaphore_.acquire() || deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (first.index() == 0) {
    auto& permit = std::get<0>(first);
    if (permit) co_return grant(admission, std::move(*permit));
    co_return std::unexpected(upstream_error(UpstreamErrorKind::cancelled));
  }
  const auto [ec] = std::get<1>(first);
  if (ec) co_return std::unexpected(upstream_error(UpstreamErrorKind::cancelled));
  rejected_.fetch_add(1, std::memory_order_relaxed);
  co_return std::unexpected(upstream_error(UpstreamErrorKind::capacity));
}

}  // namespace orvo
