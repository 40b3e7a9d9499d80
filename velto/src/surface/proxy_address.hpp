// The local proxy addresses that every rewritten playlist carries instead of
// a provider's: a prefix chosen by the kind of request, the canonical stream
// query, the generation of the source the indices belong to, and the indices
// themselves. The player never builds these; it only follows them back. The
// names of their pairs, and how they are read back, are the stream query's.
#pragma once

#include "velto/src/sources/stream_request.hpp"

#include <cstdint>
#include <string_view>

namespace velto::surface {

inline constexpr std::string_view kAnimePrefix = "/stream/anikoto";
inline constexpr std::string_view kTitlePrefix = "/stream/watch";

// "variant" of a master that is itself a media playlist.
inline constexpr std::int32_t kMediaModeVariant = -1;

// The prefix every address written for `request` begins with: anime requests
// under "/stream/anikoto", movies and shows under "/stream/watch".
constexpr std::string_view proxy_prefix(const StreamRequest& request) {
  return request.title ? kTitlePrefix : kAnimePrefix;
}

}  // namespace velto::surface
