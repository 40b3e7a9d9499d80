// What a player must load before the first segment of a media playlist plays.
#pragma once

#include "velto/src/errors/stream_error.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velto::hls {

// The first key address and the first map address before the first segment,
// in text order, then the first segment's address, all absolute; later keys
// and maps before it are passed over unread. Fails with Upstream when the text is
// not a media playlist (no "#EXTINF:", no address line, or a master's tags),
// when the segments make no time line a player can use (SegmentTimeline: a
// duration it cannot read, or every segment lasting 0),
// or when one of those addresses does not resolve to https.
Result<std::vector<std::string>> media_playlist_urls(std::string_view playlist_url, std::string_view text);

}  // namespace velto::hls
