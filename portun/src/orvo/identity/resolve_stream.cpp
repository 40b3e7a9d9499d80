/*
 * Checks a stream request and writes its ids, episode and language into a local address. The
 * checks run in a fixed order (body, episode, language, then ids), and the first to fail decides
 * the error. Ids come from the same canonical table as identity resolving, so both accept the same
 * spellings.
 */
#include "portun/src/orvo/identity/resolve_stream.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/trim.hpp"
#include "platform/text/unicode.hpp"
#include "platform/text/weburl.hpp"
#include "portun/src/orvo/identity/resolve_request.hpp"
#include "portun/src/orvo/records/json_values.hpp"
#include "portun/src/orvo/request/request_input.hpp"

namespace orvo {

namespace {

using Pairs = std::vector<std::pair<std::string_view, std::string>>;

// Keeps the pairs in the order they were added, so equal requests give equal addresses.
std::string stream_query(const Pairs& pairs) {
  std::string query;
  for (const auto& [name, value] : pairs) {
    if (!query.empty()) query += '&';
    query += platform::weburl::form_encode_pairs({{name, value}});
  }
  return query;
}

// "sub" or "dub" (absent or null is "sub"), trimmed and lower-cased.
std::expected<std::string, MetadataError> read_language(const nlohmann::json& body) {
  const auto& language = member(body, "language");
  if (language.is_null()) return "sub";
  if (!language.is_string()) return std::unexpected(MetadataError::invalid_stream_request);
  std::string text =
      platform::unicode::lower_case(platform::text::trim_white_space(language.get_ref<const std::string&>()));
  // Compared after trimming and lower-casing, so " Dub " is accepted and returned as "dub".
  if (text != "sub" && text != "dub") return std::unexpected(MetadataError::language_not_sub_or_dub);
  return text;
}

}  // namespace

std::expected<std::string, MetadataError> build_stream_address(const nlohmann::json& body) {
  const auto request = parse_resolve_request(body);
  if (!request || !body.is_object()) return std::unexpected(MetadataError::invalid_stream_request);
  const auto& episode_value = member(body, "episode");
  // The kind is tested first because json_integer also reads numeric strings; an episode sent as
  // "3" is refused.
  const auto episode = episode_value.is_number() ? json_integer(episode_value) : std::nullopt;
  if (!episode) return std::unexpected(MetadataError::invalid_stream_request);
  const auto language = read_language(body);
  if (!language) return std::unexpected(language.error());

  const IdSlots ids = canonical_ids(*request);
  // An id that is no positive number is treated as absent here, and matters only if nothing else
  // identifies the episode.
  const auto anilist = parse_positive_id(ids[IdSource::anilist]);
  const auto mal = parse_positive_id(ids[IdSource::mal]);
  const auto& anikoto_episode = ids[IdSource::anikoto_episode];
  // An anikoto episode id is enough by itself. Without one, the episode must be at least 1 and an
  // AniList or MyAnimeList id must be present.
  if (!anikoto_episode && (*episode < 1 || (!anilist && !mal))) {
    return std::unexpected(MetadataError::anime_id_and_episode_required);
  }

  Pairs pairs;
  if (anilist) pairs.emplace_back("anilist_id", std::to_string(*anilist));
  if (mal) pairs.emplace_back("mal_id", std::to_string(*mal));
  if (anikoto_episode) pairs.emplace_back("anikoto_episode_id", *anikoto_episode);
  // An episode below 1 gets this far only with an anikoto episode id, and is then left out:
  // episode 0 with id 77 and no language gives
  // "/stream/anikoto?anikoto_episode_id=77&language=sub".
  if (*episode >= 1) pairs.emplace_back("episode", std::to_string(*episode));
  pairs.emplace_back("language", *language);
  return "/stream/anikoto?" + stream_query(pairs);
}

}  // namespace orvo
