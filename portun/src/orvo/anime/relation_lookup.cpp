/*
 * Both lookups run through remembered_lookup: the cache first, then the failure marker, then a
 * load that the cache runs. The relation load takes one limiter permit and tries Jikan, then
 * AniList; the title load asks AniList alone. Each stage runs inside a time bound, and a reply the
 * readers cannot use counts as no answer. The loaders return a value or an error and leave the
 * failure markers to remembered_lookup.
 */
#include "portun/src/orvo/anime/relation_lookup.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "portun/src/orvo/upstream/jikan_record.hpp"
#include "portun/src/orvo/anime/time_bound.hpp"
#include "portun/src/orvo/records/json_values.hpp"
#include "portun/src/orvo/upstream/anilist_client.hpp"

namespace orvo {

namespace asio = boost::asio;

// Filters by idMal, so $id is a MyAnimeList id. Related nodes ask for the same fields as the Media
// itself because read_anilist_relation_node reads both.
const std::string_view kAnilistRelationsQuery =
    "query($id: Int) {\n"
    "                    Media(idMal: $id, type: ANIME) {\n"
    "                        idMal type title { romaji english native } format episodes startDate { year }\n"
    "                        relations { edges { relationType node {\n"
    "                            idMal type title { romaji english native } format episodes startDate { year }\n"
    "                        } } }\n"
    "                    }\n"
    "                }";

// Filters by AniList's own id, unlike the query above, so the two lookups take ids from different
// number spaces.
const std::string_view kAnilistTitlesQuery =
    "query($id:Int) { Media(id:$id) { title { romaji english native } synonyms } }";

namespace {

template <typename V>
using Loaded = std::expected<V, UpstreamError>;

bool caller_gone(asio::cancellation_state state) { return state.cancelled() != asio::cancellation_type::none; }

// The per-id protocol both lookups share. A stored list clears the id's
// failure marker; a failed load sets it, unless the caller went away: a load
// cut short says nothing about the outside services.
template <typename V, typename Load>
asio::awaitable<std::optional<V>> remembered_lookup(MetadataState& state, TtlCache<std::uint64_t, V>& cache,
                                                    std::uint64_t id, std::string failure_key, Load load) {
  // Asked before the marker, so a list already held is served even while a failure is remembered
  // for the id.
  if (auto hit = cache.get(id)) co_return hit;
  if (state.failures.contains(failure_key)) co_return std::nullopt;
  auto loaded = co_await cache.get_or_load(id, std::move(load));
  if (loaded) {
    state.failures.remove(failure_key);
    co_return std::move(*loaded);
  }
  // The error kind shows a load that was cancelled; the coroutine's own state shows that this
  // caller was, which the error need not tell. Either one keeps the marker unset, otherwise one
  // dropped request would have the id refused for others.
  const bool cancelled = loaded.error().kind == UpstreamErrorKind::cancelled;
  if (!cancelled && !caller_gone(co_await asio::this_coro::cancellation_state)) {
    state.failures.insert(failure_key, FailureMark{});
  }
  co_return std::nullopt;
}

// The bound counts from this call, so a 6 s stage gets a deadline 6 s after its request is built.
// The loader puts the same bound around the whole stage.
Instant deadline_after(const MetadataState& state, std::chrono::nanoseconds bound) {
  return state.clock().now() + bound;
}

asio::awaitable<std::optional<RelationList>> jikan_relations(MetadataState& state, std::uint64_t mal_id) {
  auto record = co_await fetch_jikan_anime(state.upstream, mal_id);
  if (!record) co_return std::nullopt;
  // The id goes along so that a record for another anime counts as no answer and AniList is still
  // tried.
  co_return parse_jikan_relations(member(*record, "data"), mal_id);
}

asio::awaitable<std::optional<RelationList>> anilist_relations(MetadataState& state, std::uint64_t mal_id) {
  AniListRequest request{.query = std::string(kAnilistRelationsQuery),
                         .variables = {{"id", mal_id}},
                         .deadline = deadline_after(state, state.anime_timings.relations_anilist_stage)};
  auto data = co_await post_anilist_query(state.upstream, std::move(request));
  if (!data) co_return std::nullopt;
  co_return parse_anilist_relations(member(*data, "Media"), mal_id);
}

// One permit for both stages. Any list from Jikan is the answer, even one
// holding only the anime itself.
asio::awaitable<Loaded<RelationList>> load_relations(MetadataState& state, std::uint64_t mal_id) {
  const AnimeTimings& t = state.anime_timings;
  auto permit = co_await admit_upstream(*state.limiter, t.relations_admission);
  if (!permit) co_return std::unexpected(permit.error());
  // Two optionals are nested here: the outer is empty when time ran out, the inner when Jikan gave
  // no usable list. Both are tested before the double dereference takes the list out.
  if (auto list = co_await within(t.relations_jikan_stage, jikan_relations(state, mal_id)); list && *list) {
    co_return std::move(**list);
  }
  if (auto list = co_await within(t.relations_anilist_stage, anilist_relations(state, mal_id)); list && *list) {
    co_return std::move(**list);
  }
  // The kind is empty rather than cancelled, so remembered_lookup marks the id as failed unless
  // its caller has gone.
  co_return std::unexpected(upstream_error(UpstreamErrorKind::empty));
}

asio::awaitable<TitleList> anilist_titles(MetadataState& state, std::uint64_t anilist_id) {
  AniListRequest request{.query = std::string(kAnilistTitlesQuery),
                         .variables = {{"id", anilist_id}},
                         .deadline = deadline_after(state, state.anime_timings.titles_anilist_stage)};
  auto data = co_await post_anilist_query(state.upstream, std::move(request));
  if (!data) co_return TitleList{};
  const auto& media = member(*data, "Media");
  if (!media.is_object()) co_return TitleList{};
  co_return parse_anilist_titles(media);
}

asio::awaitable<Loaded<TitleList>> load_titles(MetadataState& state, std::uint64_t anilist_id) {
  const AnimeTimings& t = state.anime_timings;
  auto permit = co_await admit_upstream(*state.limiter, t.titles_admission);
  if (!permit) co_return std::unexpected(permit.error());
  auto titles = co_await within(t.titles_anilist_stage, anilist_titles(state, anilist_id));
  // A timeout, a failed request and a reply without titles all end here as an error, so an empty
  // list is never handed to the cache as a value.
  if (!titles || titles->empty()) co_return std::unexpected(upstream_error(UpstreamErrorKind::empty));
  co_return std::move(*titles);
}

}  // namespace

// The prefixes keep the lookups apart in the one failure store: MyAnimeList id 21 and AniList id
// 21 are different anime.
std::string relations_failure_key(std::uint64_t mal_id) { return fmt::format("relations:{}", mal_id); }
std::string titles_failure_key(std::uint64_t anilist_id) { return fmt::format("titles:{}", anilist_id); }

asio::awaitable<std::optional<RelationList>> lookup_anime_relations(MetadataState& state, std::uint64_t mal_id) {
  // The lambda is not itself a coroutine: mal_id is copied into the frame of load_relations, so
  // that call does not depend on the closure living on. The state is held by reference and must
  // outlive the load.
  co_return co_await remembered_lookup(state, state.relations, mal_id, relations_failure_key(mal_id),
                                       [&state, mal_id] { return load_relations(state, mal_id); });
}

asio::awaitable<std::optional<TitleList>> lookup_anime_alt_titles(MetadataState& state, std::uint64_t anilist_id) {
  co_return co_await remembered_lookup(state, state.titles, anilist_id, titles_failure_key(anilist_id),
                                       [&state, anilist_id] { return load_titles(state, anilist_id); });
}

}  // namespace orvo
