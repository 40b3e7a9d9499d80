// The warm-up of a newly served source: while the player still reads the
// stream description and the master playlist, the first variant playlist and
// the audio rendition that suits the source's language are loaded, and what
// each needs to start playing (keys and initialisation maps before the first
// segment, and that segment) is prefetched. Once per source generation
// within ten minutes.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velto/src/segments/segment_context.hpp"
#include "velto/src/sources/resolved_source.hpp"

namespace velto::segments {

// The playlists to warm: the master's first variant and the chosen audio
// rendition, or the source's own address when it is a media playlist.
std::vector<std::string> warm_list(const ResolvedSource& source);

// The resources a player loads before the first segment of the playlist at
// `url` plays, and that segment; none when it cannot be loaded or read.
boost::asio::awaitable<std::optional<std::vector<std::string>>> load_prefetch_variant(
    SharedSegmentContext context, std::string url, StreamProvider provider);

boost::asio::awaitable<void> warm_master_variants(SharedSegmentContext context,
                                                  SharedSource source);

}  // namespace velto::segments
