// The one way a provider's candidate becomes a finished source: masters that
// failed recently are skipped (for the candidate's second address when it has
// one), the master is checked and reduced to its playable variants, and the
// record is stamped with its generation.
#pragma once

#include "velto/src/fetch/fetch_context.hpp"
#include "velto/src/sources/resolved_source.hpp"

namespace velto {

// A master that failed its check within the last few minutes is not checked
// again. NotFound when the provider answered every address with nothing to
// play, now or when it was last checked; Upstream when one went unanswered
// (see check_master_readiness). A failed check is remembered with its kind,
// so the next candidate with that address is refused at once, as it was.
boost::asio::awaitable<Result<ResolvedSource>> finalize_provider_source(const FetchContext& fetch,
                                                                        ResolvedSource candidate);

}  // namespace velto
