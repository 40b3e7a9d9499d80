// The stream query: the one query string that names an episode at
// "/stream/info", at the master addresses and inside every local proxy
// address. Reading it validates everything once; writing it back gives the
// canonical form that proxy addresses carry.
#pragma once

#include "velto/src/errors/stream_error.hpp"
#include "velto/src/sources/stream_request.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// More "anilist_id" pairs than this refuse the request: every value is
// echoed into each address of a rewritten playlist, so their number must not
// be the client's to choose.
inline constexpr std::size_t kMaxAnilistValues = 8;

// The names of the pairs a proxy address adds to the canonical query, and of
// the probe "/stream/info" answers.
namespace query_key {
inline constexpr std::string_view kSourceGeneration = "source_generation";
inline constexpr std::string_view kVariant = "variant";
inline constexpr std::string_view kMasterResource = "master_resource";
inline constexpr std::string_view kResource = "resource";
inline constexpr std::string_view kTrack = "track";
// The structural fingerprint of the media playlist a resource index points
// into; checked when present.
inline constexpr std::string_view kLayout = "layout";
inline constexpr std::string_view kDiscoverQuality = "discover_quality";
}  // namespace query_key

// A number a proxy address carries: absent, the number, or Invalid when the
// pair is there but holds no such number. Reading it does not refuse the
// request: each address refuses it at the point where it needs the number,
// after the lookups that come first.
template <typename T>
using QueryIndex = Result<std::optional<T>>;

// The stream query read once, where a stream route begins: the episode it
// names, and what else its addresses carry. A repeated pair counts once: the
// last for the episode's fields, the first for the provider and for the
// proxy address's own pairs. Pairs with other names are ignored.
struct StreamQuery {
  StreamRequest request;
  // Every "anilist_id" value as received (decoded), in query order: echoed
  // into each address written for the request.
  std::vector<std::string> anilist_values;
  QueryIndex<std::uint64_t> source_generation;
  QueryIndex<std::int32_t> variant;
  QueryIndex<std::uint64_t> master_resource;
  QueryIndex<std::uint64_t> resource;
  QueryIndex<std::uint64_t> track;
  std::optional<std::string> layout;
  // "discover_quality=2160p": the probe for a 2160-line source.
  bool discover_uhd = false;
};

// The request target (path and query) read into a stream query, or Invalid
// when it names no episode the engine can serve.
Result<StreamQuery> parse_stream_query(std::string_view target);

// A "variant" value: an optional sign, ASCII digits, within 32 signed bits.
std::optional<std::int32_t> parse_variant_index(std::string_view text);

// A "source_generation", "master_resource", "resource" or "track" value: an
// optional '+', ASCII digits, within 64 unsigned bits.
std::optional<std::uint64_t> parse_unsigned_index(std::string_view text);

struct QueryPair {
  std::string_view name;
  std::string_view value;
};

// The canonical query, without a leading '?': the request's pairs in a fixed
// order, the raw "anilist_id" values echoed as received, then `extra` in the
// order given. Form-encoded as browsers write forms.
std::string serialize_stream_query(const StreamRequest& request,
                                   std::span<const std::string> raw_anilist_values,
                                   std::initializer_list<QueryPair> extra = {});

// The provider a "provider" value names, for the names and aliases the
// player may send; none for anything else.
std::optional<StreamProvider> provider_from_query_name(std::string_view name);

}  // namespace velto
