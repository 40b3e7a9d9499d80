#include "velto/src/resolve/extraction.hpp"

#include "velto/src/fetch/finalize.hpp"

namespace velto {

namespace {

constexpr int kExtractionLimit = 2;

// Megaplay and megavid hand back bare candidates; the other providers finish
// theirs themselves, unless they could not load a master.
bool needs_readiness(const ResolvedSource& record) {
  return record.provider == StreamProvider::Megaplay || record.provider == StreamProvider::Megavid ||
         !record.master_text || record.master_text->empty();
}

}  // namespace

boost::asio::awaitable<Result<ResolvedSource>> dispatch_extraction(const SourceResolution& resolution,
                                                                   const StreamRequest& request,
                                                                   StreamProvider provider) {
  const auto& routine = resolution.providers[provider_index(provider)];
  if (!routine) co_return std::unexpected(StreamErrorKind::NotFound);
  co_return co_await routine(resolution.provider_context, request, provider);
}

boost::asio::awaitable<Result<SharedSource>> compute_provider_source(StageCell& stage,
                                                                     const SourceResolution& resolution,
                                                                     const StreamRequest& request,
                                                                     StreamProvider provider) {
  for (int extractions = 1;; ++extractions) {
    stage = kStageExtraction;
    NALVO_CO_TRY(record, co_await dispatch_extraction(resolution, request, provider));
    if (!needs_readiness(record)) co_return std::make_shared<const ResolvedSource>(std::move(record));
    stage = kStageReadiness;
    auto finished = co_await finalize_provider_source(resolution.fetch, std::move(record));
    if (finished) co_return std::make_shared<const ResolvedSource>(std::move(*finished));
    if (finished.error() == StreamErrorKind::NotFound) co_return std::unexpected(StreamErrorKind::NotFound);
    if (extractions >= kExtractionLimit) co_return std::unexpected(StreamErrorKind::Upstream);
  }
}

}  // namespace velto
