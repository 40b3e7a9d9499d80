/*
 * Resolves an anime request by checking candidate sources, two at a time, until one passes.
 * resolve_framex_anime fetches the candidate list and runs each check under a time limit. A check
 * picks the audio rendition for the requested language from the candidate's master playlist, then
 * probes that rendition while the source is being finalized, and needs both to succeed. The kind
 * of error a check reports matters afterwards: anything but NotFound makes the resolver drop the
 * cached source list when no candidate passes.
 */
#include "velto/src/providers/framex/anime_provider.hpp"

#include "velto/src/providers/framex/anime_sources.hpp"
#include "velto/src/providers/framex/check_slots.hpp"
#include "velto/src/providers/framex/framex_timings.hpp"
#include "platform/sync/child_tasks.hpp"
#include "velto/src/fetch/finalize.hpp"
#include "velto/src/fetch/playlist_cache.hpp"
#include "velto/src/fetch/probes.hpp"
#include "velto/src/sources/audio_renditions.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>

namespace velto::framex {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

constexpr std::size_t kAnimeCheckSlots = 2;

// The rendition's playlist loads and its first media answer.
asio::awaitable<Result<void>> check_audio(const ProviderContext& context, const std::string& rendition) {
  NALVO_CO_TRY(playlist, co_await get_playlist_cached(context.fetch, rendition, StreamProvider::FramexAnime));
  co_return co_await probe_urls_all(context.fetch, rendition, *playlist, StreamProvider::FramexAnime);
}

// A branch of a check: an error ends the check; the finishing branch also
// carries the source.
asio::awaitable<Result<std::optional<ResolvedSource>>> audio_branch(const ProviderContext& context,
                                                                    const std::string& rendition,
                                                                    std::chrono::milliseconds limit) {
  // The first side to complete wins and the other is cancelled. A failed check is a value, not an
  // exception, so it wins the race as well; index 1 means the sleep ended first.
  auto outcome = co_await (check_audio(context, rendition) || platform::sync::sleep_for(limit));
  if (outcome.index() == 1) co_return std::unexpected(StreamErrorKind::Upstream);
  if (auto& checked = std::get<0>(outcome); !checked) co_return std::unexpected(checked.error());
  // Passed, with nothing to hand over: the source comes from finishing_branch.
  co_return std::nullopt;
}

asio::awaitable<Result<std::optional<ResolvedSource>>> finishing_branch(const ProviderContext& context,
                                                                        ResolvedSource candidate) {
  NALVO_CO_TRY(finished, co_await finalize_provider_source(context.fetch, std::move(candidate)));
  co_return std::move(finished);
}

// A check within its time limit; running out counts as a failure to load.
asio::awaitable<Result<ResolvedSource>> check_in_time(const ProviderContext& context,
                                                      const ResolvedSource& candidate, const StreamRequest& request,
                                                      std::chrono::milliseconds limit) {
  // The candidate is copied into the check, which changes its language and moves it on; the
  // caller's list entry stays as it was.
  auto outcome = co_await (check_framex_anime_candidate(context, candidate, request) || platform::sync::sleep_for(limit));
  if (outcome.index() == 1) co_return std::unexpected(StreamErrorKind::Upstream);
  co_return std::get<0>(std::move(outcome));
}

}  // namespace

asio::awaitable<Result<ResolvedSource>> check_framex_anime_candidate(const ProviderContext& context,
                                                                     ResolvedSource candidate,
                                                                     const StreamRequest& request) {
  if (context.fetch.unready_master_cache.contains(candidate.url)) {
    // Reported as Upstream, not NotFound, so the resolver counts it as a reason to drop the cached
    // list.
    co_return std::unexpected(StreamErrorKind::Upstream);
  }
  auto master = co_await get_playlist_cached(context.fetch, candidate.url, candidate.provider);
  if (!master) co_return std::unexpected(master.error());
  auto rendition = pick_audio_rendition(**master, candidate.url, request.language);
  // A master without the wanted language is a plain NotFound, which by itself leaves the cached
  // source list in place.
  if (!rendition) co_return std::unexpected(StreamErrorKind::NotFound);
  // The language enters the generation: the sub and dub sources of one
  // master are different sources.
  candidate.language = request.language;

  // This limit covers the audio branch only; the finishing branch is bounded by check_in_time when
  // the resolver is the caller.
  const auto limit = framex_timings(context.constants).audio_branch;
  std::vector<asio::awaitable<Result<std::optional<ResolvedSource>>>> branches;
  // The branch holds references to context and rendition, so both must outlive drive_children
  // below; the rendition lives in this frame.
  branches.push_back(audio_branch(context, *rendition, limit));
  branches.push_back(finishing_branch(context, std::move(candidate)));
  std::optional<StreamErrorKind> failure;
  std::optional<ResolvedSource> finished;
  co_await platform::sync::drive_children(std::move(branches), [&](std::size_t, Result<std::optional<ResolvedSource>> report) {
    if (!report) {
      failure = report.error();
      // True ends the drive, so one failed branch settles the check without waiting for the other.
      return true;
    }
    // The audio branch reports an empty optional, which must not overwrite a finished source.
    if (*report) finished = std::move(**report);
    return false;
  });
  if (failure) co_return std::unexpected(*failure);
  if (!finished) co_return std::unexpected(StreamErrorKind::Upstream);
  co_return std::move(*finished);
}

asio::awaitable<Result<ResolvedSource>> resolve_framex_anime(const ProviderContext& context,
                                                             const StreamRequest& request, StreamProvider) {
  if (request.anilist_id < 1) co_return std::unexpected(StreamErrorKind::NotFound);
  StreamRequest sub_request = request;
  // The list is always asked for as "sub", matching the cache key below, which has no language.
  // The checks get the original request, so a "dub" request finds its audio among the renditions
  // of the same masters.
  sub_request.language = "sub";
  NALVO_CO_TRY(candidates, co_await fetch_framex_sources(context, sub_request));
  const auto& list = *candidates;

  // An empty list gives a total of 0: no check runs, and the answer is NotFound with the cached
  // list kept.
  const std::size_t total = std::min(list.size(), kMaxAnimeChecks);
  const auto limit = framex_timings(context.constants).anime_check;
  auto check = [&](std::size_t k) { return check_in_time(context, list[k], request, limit); };
  bool other_failure = false;
  std::optional<ResolvedSource> found;
  co_await run_in_slots<Result<ResolvedSource>>(total, kAnimeCheckSlots, check, [&](Result<ResolvedSource> report) {
    if (report) {
      found = std::move(*report);
      return true;
    }
    // One other failure is enough: NotFound then Upstream gives true, while NotFound from every
    // check leaves it false.
    other_failure = other_failure || report.error() != StreamErrorKind::NotFound;
    return false;
  });
  if (found) co_return std::move(*found);
  // Reached only when no candidate passed. The entry is removed so that the same list is not
  // served from this cache again; the caller still gets NotFound, even if the checks failed with
  // Upstream.
  if (other_failure) {
    context.framex.sources.remove(
        FramexSourcesKey{request.anilist_id, static_cast<std::uint32_t>(request.episode)});
  }
  co_return std::unexpected(StreamErrorKind::NotFound);
}

}  // namespace velto::framex
