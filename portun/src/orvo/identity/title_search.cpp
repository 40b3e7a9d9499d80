/*
 * Searches by title and filters the hits by normalized title, year, format and MyAnimeList id.
 * AniList's hits are filtered first; if exactly one survives, it is merged and Kitsu is not asked.
 * With none or several, the same key and filters go to Kitsu, where again a single match is
 * required. The identity is changed only after an entry has passed every check, so a failed search
 * leaves it as it was.
 */
#include "portun/src/orvo/identity/title_search.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "platform/text/weburl.hpp"
#include "portun/src/orvo/identity/identity_facts.hpp"
#include "portun/src/orvo/identity/identity_readers.hpp"
#include "portun/src/orvo/identity/identity_requests.hpp"
#include "portun/src/orvo/identity/kitsu_mapping.hpp"
#include "portun/src/orvo/records/json_values.hpp"
#include "portun/src/orvo/upstream/anilist_client.hpp"

namespace orvo {

namespace asio = boost::asio;

namespace {

constexpr unsigned kAnilistAttempts = 3;

// `key` must already be normalized, since only the titles are normalized here.
bool has_title_key(const std::vector<std::string>& titles, std::string_view key) {
  return std::ranges::any_of(titles, [&](const std::string& title) { return normalize_title(title) == key; });
}

// Without a known id anything passes; with one, a candidate that has no id is refused just like
// one with a different id.
bool same_mal(const std::optional<std::string>& known, const std::optional<std::string>& candidate) {
  return !known || (candidate && *candidate == *known);
}

bool survives(const nlohmann::json& media, std::string_view key, const TitleQuery& query) {
  if (!has_title_key(anilist_titles(media), key)) return false;
  const auto year = json_integer(member(media, "seasonYear"));
  // The year excludes only when both sides have one: a query for 2020 drops an entry of 2021 but
  // keeps one without a year.
  if (query.year && year && *year != *query.year) return false;
  if (!format_compatible(query.format, member(media, "format"))) return false;
  const auto mal = json_integer(member(media, "idMal"));
  return same_mal(query.known_mal, mal ? std::optional(std::to_string(*mal)) : std::nullopt);
}

// Asks for one page of ten, so "exactly one" is judged among those ten hits.
asio::awaitable<std::vector<nlohmann::json>> anilist_candidates(UpstreamClient& upstream, const TitleQuery& query) {
  AniListRequest request{
      .query = fmt::format("query($search:String) {{ Page(perPage:10) {{ media(search:$search, type:ANIME) {{ {} }} }} }}",
                           kIdentityMediaFields),
      .variables = {{"search", query.title}},
      .user_agent = std::string(kIdentityUserAgent),
      .attempts = kAnilistAttempts,
  };
  const auto result = co_await post_anilist_query(upstream, std::move(request));
  std::vector<nlohmann::json> candidates;
  // A failed request looks the same as an empty result, which sends the caller on to Kitsu.
  if (!result) co_return candidates;
  const auto& media = member(member(*result, "Page"), "media");
  if (media.is_array()) {
    std::ranges::copy_if(media, std::back_inserter(candidates), [](const auto& m) { return m.is_object(); });
  }
  co_return candidates;
}

asio::awaitable<std::optional<nlohmann::json>> kitsu_search(UpstreamClient& upstream, const TitleQuery& query) {
  const auto address = kitsu_address(
      upstream, "/anime?" + platform::weburl::form_encode_pairs({{"filter[text]", query.title}, {"page[limit]", "20"}}));
  if (!address) co_return std::nullopt;
  co_return co_await identity_get_json(upstream.client, *address);
}

// The one Kitsu entry that matches, merged with its mappings.
asio::awaitable<bool> identify_on_kitsu(UpstreamClient& upstream, AnimeIdentity& identity, std::string_view key,
                                        const TitleQuery& query) {
  const auto reply = co_await kitsu_search(upstream, query);
  if (!reply) co_return false;
  const auto& list = member(*reply, "data");
  std::size_t position = 0;
  auto match = find_kitsu_match(list, position, key, query.year, query.format);
  // Both calls share `position`, the second one looking for a further match. If there is one, the
  // title is ambiguous and nothing is merged.
  if (!match || find_kitsu_match(list, position, key, query.year, query.format)) co_return false;
  std::vector<nlohmann::json> mappings;
  if (const auto& id = member(*match, "id"); id.is_string()) {
    // A failed fetch leaves the mappings empty. The entry can then still be merged without them,
    // unless a MyAnimeList id is known, in which case the next check refuses it.
    if (auto fetched = co_await fetch_kitsu_mappings(upstream, id.get<std::string>())) mappings = std::move(*fetched);
  }
  // Must come before the merge, which writes into the identity and is not undone.
  if (!same_mal(query.known_mal, mapped_id(mappings, "mal"))) co_return false;
  merge_kitsu_mappings(identity, *match, mappings);
  co_return true;
}

}  // namespace

// Takes the query by value because the helpers hold references to it, and a view of the key, while
// they are suspended; both live in this coroutine's frame until it ends.
asio::awaitable<bool> search_anilist_by_title(UpstreamClient& upstream, AnimeIdentity& identity, TitleQuery query) {
  const std::string key = normalize_title(query.title);
  // An empty key would equal any title that also normalizes to nothing, so no search is made.
  if (key.empty()) co_return false;
  const auto candidates = co_await anilist_candidates(upstream, query);
  // Points into `candidates`, which must stay alive and unchanged until the survivor has been
  // read.
  std::vector<const nlohmann::json*> survivors;
  for (const auto& candidate : candidates) {
    if (survives(candidate, key, query)) survivors.push_back(&candidate);
  }
  if (survivors.size() == 1) {
    read_anilist_identity(identity, *survivors.front(), "anilist-title-search");
    co_return true;
  }
  co_return co_await identify_on_kitsu(upstream, identity, key, query);
}

}  // namespace orvo
