// One attempt of one provider for one request, the only place a provider is
// actually tried. Around the extraction it keeps a short memo of failures, a
// cache of candidates (checked again before reuse), the provider's circuit
// breaker and a time budget, and reports each failure once.
#pragma once

#include "velto/src/resolve/source_resolution.hpp"

namespace velto {

// The provider's shared source or why there is none. Dropping the attempt
// leaves no counter, memo entry or event behind, and ends a trial it began.
boost::asio::awaitable<Result<SharedSource>> attempt_provider(const SourceResolution& resolution,
                                                              const StreamRequest& request, StreamProvider provider);

}  // namespace velto
