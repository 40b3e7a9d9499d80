/*
 * Answers a title request by running two jobs side by side, the collection of sources and the
 * subtitle lookup, and joining them at the end. The collection feeds each producer outcome to an
 * OutcomeCollector until the producer ends or a deadline passes, and a good enough source pulls
 * that deadline forward. A failed collection decides the answer alone; missing subtitles only
 * leave the source with its own tracks.
 */
#include "velto/src/providers/titles/titles_provider.hpp"

#include "velto/src/providers/titles/titles_lookups.hpp"
#include "velto/src/providers/titles/titles_producer.hpp"
#include "platform/sync/child_tasks.hpp"
#include "platform/sync/waits.hpp"
#include "velto/src/sources/candidate_score.hpp"
#include "velto/src/sources/source_generation.hpp"
#include "velto/src/sources/titles_subtitles.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <optional>
#include <vector>

namespace velto::titles {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

constexpr std::uint32_t kUhdHeight = 2160;

// Upstream < RateLimited < Busy; every other kind ranks below them all.
int gravity(StreamErrorKind kind) {
  switch (kind) {
    case StreamErrorKind::Upstream: return 1;
    case StreamErrorKind::RateLimited: return 2;
    case StreamErrorKind::Busy: return 3;
    default: return 0;
  }
}

// Runs on a strand of its own: the producer's outcomes and the deadline
// timer are touched from one place at a time.
asio::awaitable<Result<ResolvedSource>> collect(const TitlesJob& job) {
  OutcomeCollector collector(job.request.language);
  asio::steady_timer deadline(co_await asio::this_coro::executor, Clock::now() + job.timings.collect);
  OutcomeSink sink = [&](Result<ResolvedSource> outcome) {
    if (collector.take(std::move(outcome))) {
      // The minimum lets the deadline move only earlier. With the unscaled limits, a hit at 5 s
      // closes at 5.75 s and another at 5.5 s leaves that as it is; a hit at 15.6 s keeps the 16 s
      // end.
      deadline.expires_at(std::min(deadline.expiry(), Clock::now() + job.timings.close_after_uhd));
    }
  };
  // Whichever side ends first cancels the other, and both have ended before the collector is read,
  // so the sink cannot run during result().
  auto ended = co_await (resolve_titles_sources(job, fetch_titles_providers(job.context, job.service), sink) ||
                         platform::sync::until_expiry(deadline));
  co_return std::move(collector).result(ended.index() == 1);
}

// `collect` on a strand of its own, which drive_children gives it together
// with a cancellation that reaches it there.
asio::awaitable<Result<ResolvedSource>> collect_on_strand(const TitlesJob& job) {
  std::optional<Result<ResolvedSource>> collected;
  std::vector<asio::awaitable<Result<ResolvedSource>>> one;
  one.push_back(collect(job));
  co_await platform::sync::drive_children(std::move(one), [&collected](std::size_t, Result<ResolvedSource> outcome) {
    collected = std::move(outcome);
    return true;
  });
  // Only a collection that failed abnormally leaves nothing.
  if (!collected) co_return std::unexpected(StreamErrorKind::Upstream);
  co_return std::move(*collected);
}

}  // namespace

bool OutcomeCollector::take(Result<ResolvedSource> outcome) {
  if (!outcome) {
    const StreamErrorKind kind = outcome.error();
    // Kinds of gravity 0, such as NotFound, are not recorded. RateLimited followed by Upstream
    // stays RateLimited; a later Busy replaces it.
    if (gravity(kind) > 0 && (!failure_ || gravity(kind) > gravity(*failure_))) failure_ = kind;
    return false;
  }
  pick_better_candidate(best_, std::move(*outcome), wanted_);
  // The score is that of the best source held, not of the one just taken. Once a fitting source is
  // held, a weaker one arriving later also returns true, so the caller must not extend its
  // deadline on each true.
  const CandidateScore score = score_candidate(*best_, wanted_);
  return score.level == 2 && score.height >= kUhdHeight;
}

Result<ResolvedSource> OutcomeCollector::result(bool timed_out) && {
  if (best_) return std::move(*best_);
  if (failure_) return std::unexpected(*failure_);
  return std::unexpected(timed_out ? StreamErrorKind::Upstream : StreamErrorKind::NotFound);
}

ResolvedSource merge_titles_subtitles(ResolvedSource source, const std::vector<SubtitleTrack>& extra) {
  for (const SubtitleTrack& track : extra) {
    // Tested before each track: a source with 79 tracks takes one new one and stops. Tracks added
    // here are searched too, so repeats within `extra` are dropped as well.
    if (source.tracks.size() >= kMaxTitlesSubtitles) break;
    const bool present = std::ranges::any_of(source.tracks, [&](const SubtitleTrack& t) { return t.src == track.src; });
    if (!present) source.tracks.push_back(track);
  }
  // Copied out first, because the order in which arguments are evaluated is unspecified and
  // `source` could be moved from before its master is read.
  SharedText master = source.master_text;
  return stamp_source_generation(std::move(source), std::move(master));
}

asio::awaitable<Result<ResolvedSource>> resolve_framex_title(const ProviderContext& context,
                                                             const StreamRequest& request, StreamProvider) {
  if (!request.title) co_return std::unexpected(StreamErrorKind::NotFound);
  const auto service = TitlesService::from(context.endpoints);
  if (!service) co_return std::unexpected(StreamErrorKind::NotFound);
  const TitlesJob job{context, *service, request, *request.title, titles_timings(context.constants)};
  auto [collected, tracks] =
      co_await (collect_on_strand(job) &&
                fetch_titles_subtitles(context, *service, job.title, request.episode, job.timings.subtitles));
  if (!collected) co_return std::unexpected(collected.error());
  co_return merge_titles_subtitles(std::move(*collected), *tracks);
}

}  // namespace velto::titles
