// JSON structure and the members the readers of AniList, Jikan, Kitsu,
// anikoto and catalogue replies look for.
#include "velto/fuzz/mutation_tokens.hpp"

#include <array>

namespace velto::fuzz {
namespace {

constexpr std::array<std::string_view, 48> kTokens{
    "{", "}", "[", "]", ":", ",", "\"", "true", "null", "1e309", "-1", "21", "21.5", "\"21\"",
    "9223372036854775808", "\\u0000", "\\ud800", "\\u00e9", "\"data\":", "\"mal_id\":21,", "\"idMal\":21,",
    "\"id\":", "\"title\":", "\"titles\":[", "\"title_english\":", "\"synonyms\":[", "\"relations\":[",
    "\"relation\":\"Sequel\",", "\"entry\":[", "\"type\":\"anime\",", "\"relationType\":\"PREQUEL\",",
    "\"edges\":[", "\"node\":{", "\"episodes\":", "\"nextAiringEpisode\":{\"episode\":", "\"attributes\":{",
    "\"canonicalTitle\":", "\"startDate\":\"2023-09-29\",", "\"subtype\":\"TV\",", "\"included\":[",
    "\"externalSite\":\"myanimelist/anime\",", "\"externalId\":\"21\",", "\"results\":[", "\"poster_path\":\"/p.jpg\",",
    "\"vote_average\":8.25,", "\"ids\":{", "\"anilist_id\":", "\"pagination\":{\"has_next_page\":true},"};

}  // namespace

// The span points at static storage, so it stays valid after the call.
std::span<const std::string_view> mutation_tokens() { return kTokens; }

}  // namespace velto::fuzz
