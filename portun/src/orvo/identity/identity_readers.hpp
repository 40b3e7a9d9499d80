// The readers that turn one outside record into identity facts: Jikan's full
// record, anikoto's series record and an AniList media record. They only read
// and merge (a member that is missing or of another kind contributes
// nothing); fetching and ordering them is the resolution's.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

#include "portun/src/orvo/records/identity_record.hpp"

namespace orvo {

// The whole Jikan reply; nothing at all (not even the "jikan" tag) unless its
// "data" is an object.
void read_jikan_identity(AnimeIdentity& identity, const nlohmann::json& document);

// The series object of anikoto's reply, asked for by `series_id`: the id and
// the "anikoto" tag are recorded whatever the record holds.
void read_anikoto_series(AnimeIdentity& identity, std::string_view series_id, const nlohmann::json& series);

// An AniList Media object, tagged with `source_tag`.
void read_anilist_identity(AnimeIdentity& identity, const nlohmann::json& media, std::string_view source_tag);

}  // namespace orvo
