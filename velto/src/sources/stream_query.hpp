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

// The request target (path and query) read into a request, or Invalid.
Result<StreamRequest> parse_stream_request(std::string_view target);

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

// The decoded value of the first pair named `name`; none without such a pair.
// A pair without '=' has the empty value.
std::optional<std::string> query_value(std::string_view target, std::string_view name);

// The decoded values of every "anilist_id" pair, in query order.
std::vector<std::string> query_anilist_values(std::string_view target);

// "source_generation": none when absent, the number when it is an unsigned
// decimal (optional '+', digits, no overflow), Invalid for anything else.
Result<std::optional<std::uint64_t>> query_source_generation(std::string_view target);

// The provider a "provider" value names, for the names and aliases the
// player may send; none for anything else.
std::optional<StreamProvider> provider_from_query_name(std::string_view name);

}  // namespace velto
