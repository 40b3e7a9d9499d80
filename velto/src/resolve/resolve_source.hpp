// The one door through which the engine obtains a playable source for a
// stream request: the chosen-source cache (every later identical request
// gets the very same source), one coalesced resolution for concurrent
// misses, the re-resolution of a source a refresh has marked stale, and the
// choice between one named provider, the ordinary race, and the ordinary
// race beside an ultra-HD discovery.
#pragma once

#include "velto/src/resolve/source_resolution.hpp"

#include <memory>

namespace velto {

// Upstream when a resolution not found cached takes longer than the
// caller's deadline. `resolution` is shared because an ultra-HD discovery
// started here runs on after the caller has its answer.
boost::asio::awaitable<SharedSourceOutcome> resolve_source(std::shared_ptr<const SourceResolution> resolution,
                                                           const StreamRequest& request);

// The choice itself, without the cache.
boost::asio::awaitable<SharedSourceOutcome> select_source(std::shared_ptr<const SourceResolution> resolution,
                                                          const StreamRequest& request);

}  // namespace velto
