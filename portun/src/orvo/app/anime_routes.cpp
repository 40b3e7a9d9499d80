#include "portun/src/orvo/app/anime_routes.hpp"

#include "portun/src/orvo/anime/episode_lookup.hpp"
#include "portun/src/orvo/anime/relation_lookup.hpp"
#include "portun/src/orvo/app/error_replies.hpp"
#include "portun/src/orvo/app/replies.hpp"
#include "portun/src/orvo/identity/identity_lookup.hpp"
#include "portun/src/orvo/request/request_input.hpp"

namespace orvo {

namespace asio = boost::asio;
namespace http = platform::http;

namespace {

// The value of the first pair named exactly `name`; later ones are never looked at.
std::optional<std::string_view> first_value(const QueryPairs& pairs, std::string_view name) {
  for (const auto& [key, value] : pairs) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Absent: false. Only the exact texts count; anything else is refused.
std::optional<bool> read_count_only(const QueryPairs& pairs) {
  const auto value = first_value(pairs, "count_only");
  if (!value) return false;
  if (*value == "true") return true;
  if (*value == "false") return false;
  return std::nullopt;
}

http::Response episodes_reply(std::int64_t count) {
  return json_response({{"count", count}, {"episodes", nlohmann::json::array()}}, http::Status::ok, kNoStore);
}

// A count below 1 is no count: the failure keeps the count's members.
http::Response episode_count_reply(std::int64_t count) {
  if (count >= 1) return episodes_reply(count);
  return error_reply(MetadataError::episodes_unavailable, {{"count", count}, {"episodes", nlohmann::json::array()}});
}

http::Response episode_list_reply(const std::optional<EpisodeList>& list) {
  if (!list) return error_reply(MetadataError::episodes_unavailable);
  return json_response(serialize_episode_list(*list), http::Status::ok, kNoStore);
}

asio::awaitable<http::Response> answer_episode_count(MetadataState& state, std::uint64_t mal_id) {
  const std::int64_t count = co_await lookup_episode_count(state, mal_id);
  co_return episode_count_reply(count);
}

asio::awaitable<http::Response> answer_episode_list(MetadataState& state, std::uint64_t mal_id) {
  const std::optional<EpisodeList> list = co_await lookup_episode_list(state, mal_id);
  co_return episode_list_reply(list);
}

asio::awaitable<http::Response> answer_episodes(MetadataState& state, std::uint64_t mal_id, bool count_only) {
  if (count_only) co_return co_await answer_episode_count(state, mal_id);
  co_return co_await answer_episode_list(state, mal_id);
}

// The MyAnimeList id the identity names, when it is a usable one.
std::optional<std::uint64_t> identity_mal_id(const AnimeIdentity& identity) {
  const auto it = identity.ids.find("mal");
  if (it == identity.ids.end() || !it->is_string()) return std::nullopt;
  return parse_positive_id(it->get_ref<const std::string&>());
}

}  // namespace

asio::awaitable<http::Response> get_anime_relations(std::shared_ptr<MetadataState> state,
                                                    std::optional<std::string_view> id_text) {
  const auto id = parse_positive_id(id_text);
  if (!id) co_return error_reply(MetadataError::invalid_anime_id);
  const auto relations = co_await lookup_anime_relations(*state, *id);
  if (!relations) co_return error_reply(MetadataError::relations_unavailable);
  co_return json_response({{"relations", serialize_relation_list(*relations)}}, http::Status::ok, kNoStore);
}

asio::awaitable<http::Response> get_anime_alt_titles(std::shared_ptr<MetadataState> state,
                                                     std::optional<std::string_view> id_text) {
  const auto id = parse_positive_id(id_text);
  if (!id) co_return error_reply(MetadataError::invalid_anime_id);
  const auto titles = co_await lookup_anime_alt_titles(*state, *id);
  if (!titles) co_return error_reply(MetadataError::titles_unavailable);
  co_return json_response({{"titles", *titles}}, http::Status::ok, kNoStore);
}

asio::awaitable<http::Response> get_anime_episodes_by_id(std::shared_ptr<MetadataState> state,
                                                         std::optional<std::string_view> id_text,
                                                         std::optional<std::string_view> query) {
  const auto id = parse_positive_id(id_text);
  if (!id) co_return error_reply(MetadataError::invalid_anime_id);
  const auto count_only = read_count_only(parse_query_pairs(query));
  if (!count_only) co_return error_reply(MetadataError::invalid_episode_request);
  co_return co_await answer_episodes(*state, *id, *count_only);
}

asio::awaitable<http::Response> get_anime_episodes(std::shared_ptr<MetadataState> state,
                                                   std::optional<std::string_view> query) {
  const QueryPairs pairs = parse_query_pairs(query);
  if (const auto mal = parse_positive_id(first_value(pairs, "mal_id"))) {
    co_return co_await answer_episode_list(*state, *mal);
  }
  const auto anilist = parse_positive_id(first_value(pairs, "anilist_id"));
  if (!anilist) co_return episodes_reply(0);

  const ResolveRequest request{.anilist = *anilist};
  const auto identity = co_await resolve_identity_outcome(*state, request);
  if (!identity) {
    // Nothing identified the anime: it has no episodes to give. A busy or
    // failing service is not the same answer and must not read as one.
    if (identity.error().kind == UpstreamErrorKind::unresolved) co_return episodes_reply(0);
    co_return error_reply(MetadataError::episodes_unavailable);
  }
  if (const auto mal = identity_mal_id(*identity)) co_return co_await answer_episode_list(*state, *mal);
  // A service that could not be asked may know the MyAnimeList id; one that
  // answered that the id does not exist has said all there is.
  if (identity->services_unavailable) co_return error_reply(MetadataError::episodes_unavailable);
  co_return episodes_reply(identity->episodes.value_or(0));
}

}  // namespace orvo
