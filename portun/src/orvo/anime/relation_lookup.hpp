// The relations of a MyAnimeList id and the alternative titles of an AniList
// id, each answered from its cache, else refused at once while a failure of
// the last 15 s is remembered, else loaded once per id (concurrent requests
// for the id wait for that load) under one limiter permit.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "portun/src/orvo/anime/relations.hpp"
#include "portun/src/orvo/state/state.hpp"

namespace orvo {

// The AniList documents the two lookups send.
extern const std::string_view kAnilistRelationsQuery;
extern const std::string_view kAnilistTitlesQuery;

std::string relations_failure_key(std::uint64_t mal_id);  // "relations:21"
std::string titles_failure_key(std::uint64_t anilist_id);  // "titles:21"

// Jikan's full record first (5 s), AniList only when that gives no list (6 s).
// Nothing when neither gives one, the limiter refuses, or a failure is remembered.
boost::asio::awaitable<std::optional<RelationList>> lookup_anime_relations(MetadataState& state,
                                                                           std::uint64_t mal_id);

// One AniList query (6 s, its pacing wait included). Nothing when it yields
// no title, the limiter refuses, or a failure is remembered.
boost::asio::awaitable<std::optional<TitleList>> lookup_anime_alt_titles(MetadataState& state,
                                                                         std::uint64_t anilist_id);

}  // namespace orvo
