#include "portun/src/orvo/upstream/anilist_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "platform/base/env.hpp"
#include "platform/text/trim.hpp"
#include "portun/src/orvo/records/json_values.hpp"
#include "portun/src/orvo/upstream/fetch.hpp"

namespace orvo {

namespace asio = boost::asio;

namespace {

enum class Verdict { data, retry, not_found, nothing };

bool is_retried_status(std::uint16_t status) { return status == 429 || status >= 500; }

// What one reply means. A GraphQL error list beside the data makes the data
// unusable: AniList fills "data" partially, with nulls, when a field failed.
// AniList's answer for an id it does not know: 404 with {"errors": [{"message":
// "Not Found.", "status": 404, ...}], "data": {"Media": null}}. A 404 without
// that error list (a proxy's page, a wrong address) says nothing of the record.
bool says_not_found(const UpstreamReply& reply) {
  if (reply.status != 404) return false;
  const auto& errors = member(reply.value, "errors");
  if (!errors.is_array()) return false;
  return std::ranges::any_of(errors, [](const nlohmann::json& error) {
    return json_integer(member(error, "status")) == 404;
  });
}

Verdict judge(const UpstreamReply& reply) {
  if (is_retried_status(reply.status)) return Verdict::retry;
  if (says_not_found(reply)) return Verdict::not_found;
  if (reply.status < 200 || reply.status > 299) return Verdict::nothing;
  if (!reply.value.is_object() || reply.value.empty()) return Verdict::nothing;
  const auto& errors = member(reply.value, "errors");
  if (errors.is_array() && !errors.empty()) return Verdict::nothing;
  return member(reply.value, "data").is_object() ? Verdict::data : Verdict::nothing;
}

// The time left before the deadline, or `limit` when that is shorter.
std::chrono::nanoseconds within(std::chrono::nanoseconds limit, const Clock& clock, std::optional<Instant> deadline) {
  if (!deadline) return limit;
  return std::clamp<std::chrono::nanoseconds>(*deadline - clock.now(), std::chrono::nanoseconds::zero(), limit);
}

asio::awaitable<bool> pause(std::chrono::nanoseconds wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

}  // namespace

std::chrono::nanoseconds anilist_retry_wait(const UpstreamTimings& timings, unsigned attempt,
                                            const std::optional<std::string>& retry_after) {
  // Seconds only, as the stream engine reads it; a date or anything else
  // leaves the step's wait.
  if (retry_after && !retry_after->empty() && platform::text::is_visible_ascii_or_tab(*retry_after)) {
    if (const auto seconds = platform::env::parse_u64(*retry_after)) {
      return timings.anilist_retry_after_unit *
             static_cast<std::int64_t>(std::min(*seconds, timings.anilist_retry_after_cap));
    }
  }
  return timings.anilist_retry_step * (attempt + 1);
}

asio::awaitable<std::expected<nlohmann::json, AniListFailure>> query_anilist(UpstreamClient& upstream,
                                                                            AniListRequest request) {
  const auto failed = std::unexpected(AniListFailure::failed);
  const auto endpoint = upstream.endpoints.address(Endpoint::AnilistGraphql);
  if (!endpoint) co_return failed;
  if (!co_await wait_for_pacer_slot(upstream.anilist_pacer, request.deadline)) co_return failed;

  const nlohmann::json body = {{"query", request.query}, {"variables", request.variables}};
  HeaderPairs headers;
  if (request.user_agent) headers.emplace_back("user-agent", *request.user_agent);
  const unsigned attempts = std::max(request.attempts, 1u);
  for (unsigned attempt = 0; attempt < attempts; ++attempt) {
    const auto timeout = within(upstream.timings.anilist_timeout, *upstream.clock, request.deadline);
    if (timeout <= std::chrono::nanoseconds::zero()) co_return failed;
    UpstreamJsonRequest post{.method = "POST", .url = *endpoint, .headers = headers, .body = body, .timeout = timeout};
    auto reply = co_await fetch_upstream_json(upstream.client, std::move(post));
    if (!reply) co_return failed;  // transport failures are never retried
    switch (judge(*reply)) {
      case Verdict::data: co_return std::move(reply->value["data"]);
      case Verdict::not_found: co_return std::unexpected(AniListFailure::not_found);
      case Verdict::nothing: co_return failed;
      case Verdict::retry: break;
    }
    if (attempt + 1 >= attempts) break;
    const auto wait = anilist_retry_wait(upstream.timings, attempt, reply->retry_after);
    if (request.deadline && upstream.clock->now() + wait > *request.deadline) break;
    if (!co_await pause(wait)) break;
  }
  co_return failed;
}

asio::awaitable<std::optional<nlohmann::json>> post_anilist_query(UpstreamClient& upstream, AniListRequest request) {
  auto data = co_await query_anilist(upstream, std::move(request));
  if (!data) co_return std::nullopt;
  co_return std::move(*data);
}

}  // namespace orvo
