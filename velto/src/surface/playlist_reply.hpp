// The one reply every rewritten playlist leaves the stream surface in.
#pragma once

#include "platform/http/message.hpp"

#include <string>
#include <string_view>

namespace velto {

inline constexpr std::string_view kPlaylistContentType = "application/vnd.apple.mpegurl";
// Addresses inside a playlist carry the source's generation, so a stored copy
// must be checked again before it is used, and never altered on the way.
inline constexpr std::string_view kPlaylistCacheControl = "private, no-cache, no-transform";

// 200 with the playlist text as its body, byte for byte.
platform::http::Response playlist_response(std::string playlist_text);

}  // namespace velto
