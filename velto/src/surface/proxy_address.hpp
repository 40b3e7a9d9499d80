// The local proxy addresses that every rewritten playlist carries instead of
// a provider's: a prefix chosen by the kind of request, the canonical stream
// query, the generation of the source the indices belong to, and the indices
// themselves. The player never builds these; it only follows them back.
#pragma once

#include "velto/src/errors/stream_error.hpp"
#include "velto/src/sources/stream_request.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velto::surface {

inline constexpr std::string_view kAnimePrefix = "/stream/anikoto";
inline constexpr std::string_view kTitlePrefix = "/stream/watch";

// The names of the index keys.
namespace key {
inline constexpr std::string_view kSourceGeneration = "source_generation";
inline constexpr std::string_view kVariant = "variant";
inline constexpr std::string_view kMasterResource = "master_resource";
inline constexpr std::string_view kResource = "resource";
inline constexpr std::string_view kTrack = "track";
// The structural fingerprint of the media playlist a resource index points
// into; checked when present.
inline constexpr std::string_view kLayout = "layout";
}  // namespace key

// "variant" of a master that is itself a media playlist.
inline constexpr std::int32_t kMediaModeVariant = -1;

// The prefix every address written for `request` begins with: anime requests
// under "/stream/anikoto", movies and shows under "/stream/watch".
constexpr std::string_view proxy_prefix(const StreamRequest& request) {
  return request.title ? kTitlePrefix : kAnimePrefix;
}

// A "variant" value: an optional sign, ASCII digits, within 32 signed bits.
std::optional<std::int32_t> parse_variant_index(std::string_view text);

// A "master_resource", "resource" or "track" value: an optional '+', ASCII
// digits, within 64 unsigned bits.
std::optional<std::uint64_t> parse_unsigned_index(std::string_view text);

// The named index of `target`'s query: absent, a number, or Invalid when
// present but not a number.
Result<std::optional<std::int32_t>> query_variant(std::string_view target);
Result<std::optional<std::uint64_t>> query_unsigned(std::string_view target, std::string_view name);

}  // namespace velto::surface
