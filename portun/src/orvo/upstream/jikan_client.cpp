#include "portun/src/orvo/upstream/jikan_client.hpp"

#include <fmt/format.h>


#include "portun/src/orvo/upstream/jikan_record.hpp"
#include "portun/src/orvo/records/json_values.hpp"
#include "portun/src/orvo/upstream/fetch.hpp"

namespace orvo {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kJikanUserAgent = "Mozilla/5.0";

// Whether the listing goes on after page `number`. Jikan's "has_next_page"
// has been seen true on a listing's only page, so "last_visible_page", when
// the reply names it, has the last word.
bool has_next_page(const nlohmann::json& page, std::uint64_t number) {
  const auto& pagination = member(page, "pagination");
  const auto& next = member(pagination, "has_next_page");
  if (!next.is_boolean() || !next.get<bool>()) return false;
  const auto last = json_integer(member(pagination, "last_visible_page"));
  return !last || (*last >= 0 && number < static_cast<std::uint64_t>(*last));
}

// A reply that names another page than the one asked for: a proxy or cache
// in front of Jikan that serves one page for every number, or skips some.
bool names_other_page(const nlohmann::json& page, std::uint64_t number) {
  const auto current = json_integer(member(member(page, "pagination"), "current_page"));
  return current && (*current < 0 || static_cast<std::uint64_t>(*current) != number);
}

}  // namespace

std::optional<std::vector<EpisodeRecord>> read_episode_page(const nlohmann::json& page) {
  const auto& data = member(page, "data");
  if (!data.is_array() || data.empty()) return std::nullopt;
  std::vector<EpisodeRecord> records;
  records.reserve(data.size());
  for (const auto& element : data) {
    if (!element.is_object() || element.empty()) return std::nullopt;
    const auto id = json_integer(member(element, "mal_id"));
    if (!id) return std::nullopt;
    const auto& title = member(element, "title");
    records.push_back({*id, *id, title.is_string() ? std::optional(title.get<std::string>()) : std::nullopt});
  }
  return records;
}

asio::awaitable<std::expected<nlohmann::json, UpstreamError>> jikan_get(UpstreamClient& upstream,
                                                                         std::string_view path,
                                                                         std::optional<Instant> deadline) {
  auto url = upstream.endpoints.address(Endpoint::JikanApi, path);
  if (!url) co_return std::unexpected(upstream_error(UpstreamErrorKind::unconfigured));
  if (!co_await wait_for_pacer_slot(upstream.jikan_pacer, deadline)) {
    co_return std::unexpected(upstream_error(UpstreamErrorKind::timeout));
  }
  HeaderPairs headers{{"user-agent", std::string(kJikanUserAgent)}};
  co_return co_await get_upstream_json(upstream.client, std::move(*url), std::move(headers),
                                       upstream.timings.jikan_timeout);
}

asio::awaitable<std::optional<EpisodePages>> fetch_jikan_episode_list(UpstreamClient& upstream, std::uint64_t mal_id) {
  EpisodePages pages;
  std::vector<EpisodeRecord> previous;
  // What is kept when page `page` cannot be used: nothing on the first page,
  // the pages before it on a later one.
  const auto cut_short = [&](std::uint64_t page) -> std::optional<EpisodePages> {
    if (page == 1) return std::nullopt;
    pages.complete = false;
    return std::move(pages);
  };
  for (std::uint64_t page = 1;; ++page) {
    if (pages.episodes.size() >= upstream.timings.episode_list_cap) co_return std::nullopt;
    if (page > upstream.timings.episode_page_cap) co_return std::nullopt;
    auto reply = co_await jikan_get(upstream, fmt::format("/anime/{}/episodes?page={}", mal_id, page));
    if (!reply) co_return cut_short(page);
    auto records = read_episode_page(*reply);
    if (!records || names_other_page(*reply, page)) co_return cut_short(page);
    // A page holding exactly the records of the one before: a listing stuck
    // on one page, which would otherwise be read until a cap.
    if (page > 1 && *records == previous) co_return cut_short(page);
    pages.episodes.insert(pages.episodes.end(), records->begin(), records->end());
    previous = std::move(*records);
    if (!has_next_page(*reply, page)) co_return std::move(pages);
  }
}

asio::awaitable<std::uint64_t> fetch_jikan_episode_count(UpstreamClient& upstream, std::uint64_t mal_id) {
  auto record = co_await fetch_jikan_anime(upstream, mal_id);
  if (!record) co_return 0;
  const auto episodes = json_integer(member(member(*record, "data"), "episodes"));
  co_return episodes && *episodes >= 0 ? static_cast<std::uint64_t>(*episodes) : 0;
}

}  // namespace orvo
