// Kitsu's mapping records tie one Kitsu anime to the ids other catalogues
// give it. The cross-mapping finds the Kitsu anime of an identity (by its
// Kitsu id, or by asking which anime carries one of its other ids) and copies
// the record and its mappings into the identity. Nothing here is paced or
// cached, and every failure reads as "not found", except that of the
// identity's own Kitsu id, which the caller is told of.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "portun/src/orvo/records/identity_record.hpp"
#include "portun/src/orvo/upstream/upstream_client.hpp"
#include "portun/src/orvo/upstream/upstream_error.hpp"

namespace orvo {

// The address of `path` (starting with '/') below the Kitsu base; nothing
// when Kitsu has no address.
std::optional<std::string> kitsu_address(const UpstreamClient& upstream, std::string_view path);

// The first page of the mapping records of the Kitsu anime `kitsu_id`; the
// request's failure, invalid_payload when the reply has no "data" array or
// the id cannot be a path segment, unconfigured when Kitsu has no address.
boost::asio::awaitable<std::expected<std::vector<nlohmann::json>, UpstreamError>> fetch_kitsu_mappings(
    UpstreamClient& upstream, std::string kitsu_id);

// The id a mapping list gives for `key` (first record wins), as a merge would read it.
std::optional<std::string> mapped_id(const std::vector<nlohmann::json>& mappings, std::string_view key);

// Copies the Kitsu record (id, titles, start year, subtype, episode count)
// and its mappings into what the identity does not have yet, and tags it "kitsu".
void merge_kitsu_mappings(AnimeIdentity& identity, const nlohmann::json& record,
                          const std::vector<nlohmann::json>& mappings);

enum class KitsuMapping : std::uint8_t {
  merged,                // a Kitsu anime and its mappings were merged into the identity
  not_found,             // no id of the identity led to a Kitsu anime
  own_id_unknown,        // the identity's own Kitsu id gave no mappings: Kitsu has none for it
  own_id_unavailable,    // the identity's own Kitsu id gave no mappings: Kitsu could not be asked
};

boost::asio::awaitable<KitsuMapping> kitsu_cross_map(UpstreamClient& upstream, AnimeIdentity& identity);

}  // namespace orvo
