// The one door through which the engine obtains a playable source for a
// stream request: the chosen-source cache (every later identical request
// gets the very same source), one coalesced resolution for concurrent
// misses, the re-resolution of a source a refresh has marked stale, and the
// choice between one named provider, the ordinary race, and the ordinary
// race beside an ultra-HD discovery.
#pragma once

#include "velto/src/resolve/source_resolution.hpp"

#include <cstdint>
#include <memory>

namespace velto {

// What the caller does with the source: describes the stream as it is now
// (a master, the stream information), or serves a resource of the source the
// player already holds. While that source is being checked again after a
// failure, the second kind goes on being served from it rather than wait.
enum class SourceUse : std::uint8_t { Current, HeldResource };

// Upstream when a resolution not found cached takes longer than the
// caller's deadline. `resolution` is shared because an ultra-HD discovery
// started here runs on after the caller has its answer. A source checked
// again after a failure stays in service when the check could not finish
// for a passing reason (not NotFound) and its master has not failed its own
// check: one provider hiccup during a re-check takes nothing off the air.
boost::asio::awaitable<Result<SharedSource>> resolve_source(std::shared_ptr<const SourceResolution> resolution,
                                                            const StreamRequest& request,
                                                            SourceUse use = SourceUse::Current);

// The choice itself, without the cache.
boost::asio::awaitable<Result<SharedSource>> select_source(std::shared_ptr<const SourceResolution> resolution,
                                                           const StreamRequest& request);

}  // namespace velto
