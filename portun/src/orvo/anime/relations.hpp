// Readers that turn outside anime records into the relation chain (the anime
// with its prequels and sequels) and the alternative titles, and the reader
// of AniList's aired-episode count. Pure functions over JSON values: input
// they cannot use yields nothing or is skipped, and the caller decides what
// that means.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "portun/src/orvo/records/anime_records.hpp"

namespace orvo {

using RelationList = std::vector<RelationRecord>;
using TitleList = std::vector<std::string>;

// The "data" of a Jikan full record: the anime itself ("Self") and the anime
// entries of its "Prequel" and "Sequel" groups, prequels first. Nothing when
// the record is for another id, has no usable title or no "relations" array.
std::optional<RelationList> parse_jikan_relations(const nlohmann::json& data, std::uint64_t mal_id);

// AniList's "Media": "Self" first, then the PREQUEL and SEQUEL edges to anime
// in reply order. Nothing when the Media is for another id, cannot name
// itself, or has no "relations"."edges" array.
std::optional<RelationList> parse_anilist_relations(const nlohmann::json& media, std::uint64_t mal_id);

// One Media or edge node as a record labelled `relation`.
std::optional<RelationRecord> read_anilist_relation_node(const nlohmann::json& node, std::string_view relation);

// "Prequel" 0, "Self" 1, anything else 2.
int relation_rank(const RelationRecord& record);

// Stable, by rank.
void sort_relations(RelationList& list);

RelationList clone_relation_list(const RelationList& list);

// romaji, english, native, then the synonyms: each non-empty text once, in
// that order; possibly empty.
TitleList parse_anilist_titles(const nlohmann::json& media);

// Appends the value's text when it is a non-empty string not yet in the list.
void push_unique_title(TitleList& titles, const nlohmann::json& value);

// "episodes" when above 0, else the episodes before "nextAiringEpisode" when
// there are any; nothing when the Media is for another id.
std::optional<std::int64_t> read_anilist_aired_count(const nlohmann::json& media, std::uint64_t mal_id);

}  // namespace orvo
