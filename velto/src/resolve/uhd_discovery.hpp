// Is there a provider with a 2160-line source for this request, and which
// source is it? Answers (found or not) are remembered for a minute; the
// provider that last had one is tried first for six hours; a full discovery
// tries every candidate at once for a few seconds, at most two in the whole
// engine at a time.
#pragma once

#include "velto/src/resolve/source_resolution.hpp"

#include <optional>

namespace velto {

// A source with a 2160-line variant, null when there is none, or Busy when a
// full discovery was due and both permits were taken. `excluded`: a provider
// whose source is already known to lack such a variant.
boost::asio::awaitable<Result<SharedSource>> race_providers_cached(const SourceResolution& resolution,
                                                                   const StreamRequest& request,
                                                                   std::optional<StreamProvider> excluded);

}  // namespace velto
