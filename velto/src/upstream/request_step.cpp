/*
 * Sends an upstream request, trying again within one fixed time budget. send_upstream makes a
 * Step, whose constructor sets the deadline, and run then loops: build the request, check target
 * and cooldown, send, and either return or wait for another try. Waits between tries go through
 * waited, which counts the retry and refuses one that would not fit in the budget.
 */
#include "velto/src/upstream/request_step.hpp"

#include "platform/base/env.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/weburl.hpp"
#include "platform/outbound/target_policy.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velto::upstream {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The comparison is case-sensitive, so "get" would be sent once and not tried again.
bool is_retryable_method(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

bool is_retryable_status(int status) {
  return status == 429 || status == 502 || status == 503 || status == 504;
}

// Never negative, so run can take exactly zero as the sign that the budget is spent.
Clock::duration time_left(Clock::time_point deadline) {
  auto now = Clock::now();
  return now >= deadline ? Clock::duration::zero() : deadline - now;
}

asio::awaitable<void> sleep_for(Clock::duration delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  // as_tuple delivers the timer's error code as a value, so an aborted wait does not throw from
  // here.
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

class Step {
 public:
  Step(const UpstreamAccess& access, SendOptions options)
      : access_(access), options_(options), deadline_(Clock::now() + options.timeout) {}

  asio::awaitable<Result<client::Response>> run(const RequestRecipe& recipe) {
    for (int attempt = 0;; ++attempt) {
      auto left = time_left(deadline_);
      if (left == Clock::duration::zero()) co_return fail_counted();
      // Counted before the request is built, so a try that ends as Invalid or in a cooldown still
      // counts as an attempt, though not as an error.
      stats().upstream_attempts.add();
      auto request = recipe();
      if (!request) co_return std::unexpected(StreamErrorKind::Invalid);
      auto url = platform::weburl::parse(request->url);
      // A value from check_target_url means refusal. The check runs on every try because the
      // recipe may build a different address each time.
      if (!url || platform::outbound::check_target_url(*url)) co_return std::unexpected(StreamErrorKind::Invalid);
      if (access_.cooldowns) {
        if (auto kind = access_.cooldowns->check_movy_cooldown(*url)) co_return std::unexpected(*kind);
      }
      // Must be read before send, which takes the request by move.
      bool retryable = is_retryable_method(request->method);
      // The smaller limit wins: with 2 s left and 5 s per try, this try gets 2 s. It is rounded up
      // to whole milliseconds below, so a tiny remainder does not become a limit of zero.
      auto limit = left;
      if (options_.per_try_timeout) limit = std::min<Clock::duration>(limit, *options_.per_try_timeout);
      // The client bounds the wait for the head, resolution included.
      request->answer_timeout = std::chrono::ceil<std::chrono::milliseconds>(limit);
      auto answer = co_await access_.client.send(std::move(*request));
      // `attempt` starts at 0, so with max_tries 3 the try numbered 2 is the last, as 2 + 1 is not
      // below 3.
      bool can_retry = retryable && attempt + 1 < access_.constants.max_tries;
      if (!answer) {
        // A name that does not exist, a refused address, a redirect loop:
        // the same request meets the same end, so it is not made again.
        if (auto kind = failure_kind(answer.error().kind); kind != StreamErrorKind::Upstream) {
          stats().upstream_errors.add();
          co_return std::unexpected(kind);
        }
        if (!can_retry) co_return fail_counted();
        if (co_await waited(backoff(attempt))) continue;
        co_return std::unexpected(StreamErrorKind::Upstream);  // counted by waited()
      }
      client::Response response = std::move(*answer);
      // Comes before the status test, so a cooldown that gives a kind ends the call even when the
      // status would allow another try.
      if (auto kind = record_cooldown(response)) co_return std::unexpected(*kind);
      if (!is_retryable_status(response.status) || !retryable) co_return std::move(response);
      // The last overload answer is handed back as a response, not as a failure, so callers must
      // look at the status themselves. It still counts as an upstream error.
      if (!can_retry) {
        stats().upstream_errors.add();
        co_return std::move(response);
      }
      auto delay = retry_delay(response, attempt);
      if (!co_await waited(delay)) co_return std::move(response);
      // The response that asked for the retry is dropped unread here.
    }
  }

 private:
  StreamStats& stats() { return access_.stats; }

  std::unexpected<StreamErrorKind> fail_counted() {
    stats().upstream_errors.add();
    return std::unexpected(StreamErrorKind::Upstream);
  }

  // Doubles with each try: the default base of 250 ms gives 250 ms after the first try and 500 ms
  // after the second.
  Clock::duration backoff(int attempt) const { return access_.constants.backoff_base * (1 << attempt); }

  // A usable "retry-after" replaces the back-off, even when it is shorter. With the defaults, 3
  // means 3 s, 60 is capped to 10 s and 0 means no delay.
  Clock::duration retry_delay(const client::Response& response, int attempt) const {
    auto units = retry_after_units(response.headers.get("retry-after"),
                                   access_.constants.retry_after_cap);
    if (!units) return backoff(attempt);
    return access_.constants.retry_after_unit * static_cast<std::int64_t>(*units);
  }

  // Counts the retry, then waits when the delay fits in what is left of the
  // budget; a retry that does not fit is counted as an error as well.
  asio::awaitable<bool> waited(Clock::duration delay) {
    stats().upstream_retries.add();
    // A delay equal to the time left is refused too, since nothing would remain for the try after
    // it.
    if (delay >= time_left(deadline_)) {
      stats().upstream_errors.add();
      co_return false;
    }
    co_await sleep_for(delay);
    co_return true;
  }

  std::optional<StreamErrorKind> record_cooldown(const client::Response& response) const {
    if (!access_.cooldowns) return std::nullopt;
    // Uses the address the response carries, which can differ from the one requested after a
    // redirect. If it does not parse, no cooldown is recorded.
    auto final_url = platform::weburl::parse(response.url);
    if (!final_url) return std::nullopt;
    return access_.cooldowns->record_movy_cooldown(response.status, response.headers.get("retry-after"),
                                                   *final_url);
  }

  const UpstreamAccess& access_;
  SendOptions options_;
  Clock::time_point deadline_;
};

}  // namespace

std::optional<std::uint64_t> retry_after_units(std::optional<std::string_view> value,
                                               std::uint64_t cap) {
  // The date form of "retry-after" is not a number and also gives none, so the caller falls back
  // to its own back-off.
  if (!value || value->empty() || !platform::text::is_visible_ascii_or_tab(*value)) return std::nullopt;
  auto number = platform::env::parse_u64(*value);
  if (!number) return std::nullopt;
  return std::min(*number, cap);
}

asio::awaitable<Result<client::Response>> send_upstream(const UpstreamAccess& access, RequestRecipe recipe,
                                                        SendOptions options) {
  // The step and the recipe live in this coroutine's frame until run ends, but `access` is only a
  // reference and must outlive the whole call.
  Step step(access, options);
  co_return co_await step.run(recipe);
}

}  // namespace velto::upstream
