// The lists that the indices of the proxy addresses point into, rebuilt from
// a playlist's text, and the cache that keeps a media playlist's list for as
// long as the playlist cache hands out the same text object, so that every
// segment request is one lookup and one index instead of a pass over the text.
#pragma once

#include "velto/src/segments/segment_caches.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::segments {

// Every address line and every tag line's URI attribute of `text`, resolved
// against `base`, in text order; one that does not resolve to https is left
// out (so its followers move up: see PlaylistResources::complete).
std::vector<std::string> playlist_resource_urls(std::string_view base, std::string_view text);

// One entry per "#EXT-X-MEDIA:" or "#EXT-X-I-FRAME-STREAM-INF:" line with a
// URI attribute, in text order: the attribute resolved against the master's
// address, or none where it does not resolve. The index space of the
// "master_resource" key.
std::vector<std::optional<std::string>> master_tag_slots(std::string_view master_url, std::string_view text);

// The URI attribute of slot `index` of master_tag_slots, as written (not
// resolved); none past the last slot.
std::optional<std::string_view> master_tag_uri(std::string_view text, std::uint64_t index);

// The resources of the playlist at `address` whose text is `text`: the kept
// entry when it was built from this very text object, else built now and
// kept (replacing any entry of the address). Never fails.
PlaylistResources playlist_resources_cached(PlaylistResourceCache& cache, std::string_view address,
                                            const SharedText& text);

// Whether the playlist has more slots than a playlist may have: its address
// list is then left empty, and it is refused as too large.
bool too_many_slots(const PlaylistResources& resources);

// The address list alone, as the resource lookup and the prefetch read it.
std::shared_ptr<const std::vector<std::string>> get_playlist_resources_cached(PlaylistResourceCache& cache,
                                                                              std::string_view address,
                                                                              const SharedText& text);

}  // namespace velto::segments
