// The computation behind a provider's candidate cache: the provider's own
// extraction routine, then, for a record that still needs it, the readiness
// step; a readiness failure other than NotFound extracts once more.
#pragma once

#include "velto/src/resolve/source_resolution.hpp"

#include <string_view>

namespace velto {

// The attempt's stage, for its failure event: "extraction" or "readiness".
using StageCell = std::string_view;
inline constexpr std::string_view kStageExtraction = "extraction";
inline constexpr std::string_view kStageReadiness = "readiness";

// The provider's routine from the table, run once; NotFound for a provider
// that has none.
boost::asio::awaitable<Result<ResolvedSource>> dispatch_extraction(const SourceResolution& resolution,
                                                                   const StreamRequest& request,
                                                                   StreamProvider provider);

// At most two extractions; Upstream when both records failed readiness with
// a kind other than NotFound.
boost::asio::awaitable<Result<SharedSource>> compute_provider_source(StageCell& stage,
                                                                     const SourceResolution& resolution,
                                                                     const StreamRequest& request,
                                                                     StreamProvider provider);

}  // namespace velto
