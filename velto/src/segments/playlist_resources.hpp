// The ordered list of a media playlist's resource addresses (every address
// line and every tag's URI attribute, resolved against the playlist's own
// address, unresolvable ones left out): position n is the resource a
// rewritten playlist names with "resource" = n. Kept per playlist address in
// the engine's resource list cache, and used only while the caller holds the
// very text object the list was built from.
//
// Seam: the stream surface owns the playlist rewriter whose numbering this
// list follows; once it lands, both read one builder.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velto/src/engine/caches.hpp"

namespace velto::segments {

std::vector<std::string> playlist_resource_addresses(std::string_view address, std::string_view text);

std::shared_ptr<const std::vector<std::string>> playlist_resources(PlaylistResourceCache& cache,
                                                                   std::string_view address, SharedText text);

}  // namespace velto::segments
