// The one way a provider's candidate becomes a finished source: masters that
// failed recently are skipped (for the candidate's second address when it has
// one), the master is checked and reduced to its playable variants, and the
// record is stamped with its generation.
#pragma once

#include "velto/src/fetch/fetch_context.hpp"
#include "velto/src/sources/resolved_source.hpp"

namespace velto {

// NotFound when every address the candidate has failed within the last few
// minutes; Upstream when the one checked now fails (whatever the check said,
// which is remembered so the next candidate with it is refused at once).
boost::asio::awaitable<Result<ResolvedSource>> finalize_provider_source(const FetchContext& fetch,
                                                                        ResolvedSource candidate);

}  // namespace velto
