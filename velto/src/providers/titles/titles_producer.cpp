/*
 * Turns one title request into a run of outcomes for the sink. One task watches for the provider
 * list while the slots take ids from a shared ProviderSchedule, ask each provider for its reply
 * and check the reply's best candidates. Alternates named by a reply go back into the schedule, so
 * one answer can create work for another slot. All tasks share one strand, so the schedule and the
 * wake timer need no lock. Whoever changes the schedule must then cancel the timer, or idle slots
 * sleep on.
 */
#include "velto/src/providers/titles/titles_producer.hpp"

#include "velto/src/hls/variants.hpp"
#include "velto/src/providers/framex/check_slots.hpp"
#include "velto/src/providers/titles/provider_schedule.hpp"
#include "velto/src/providers/titles/titles_lookups.hpp"
#include "velto/src/providers/titles/titles_replies.hpp"
#include "platform/sync/child_tasks.hpp"
#include "velto/src/fetch/finalize.hpp"
#include "velto/src/fetch/playlist_cache.hpp"
#include "platform/sync/waits.hpp"
#include "velto/src/sources/candidate_score.hpp"
#include "velto/src/sources/json_members.hpp"
#include "velto/src/sources/titles_subtitles.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>

namespace velto::titles {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using nlohmann::json;

// The candidates of one reply worth checking, best first by the wanted
// language, then picture height, then bandwidth; equals keep their order.
std::vector<ResolvedSource> ranked_candidates(const TitlesJob& job, const json& reply) {
  const auto sources = parse_titles_sources(reply, job.service.base);
  const auto tracks = collect_titles_subtitles({&reply, 1}, job.service.base);
  auto candidates = build_titles_candidates(sources, job.request, job.title, tracks);
  std::vector<std::pair<CandidateScore, std::size_t>> order;
  order.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    order.emplace_back(score_candidate(candidates[i], job.request.language), i);
  }
  // Only the score is compared. Comparing whole pairs with greater would put the higher index
  // first on a tie: two equal candidates at 0 and 1 would come out as 1, 0 instead of 0, 1.
  std::ranges::stable_sort(order, std::ranges::greater{}, &std::pair<CandidateScore, std::size_t>::first);
  std::vector<ResolvedSource> ranked;
  // Each index occurs once in `order`, so no candidate is moved from twice. Of six candidates, the
  // four best are kept and the other two dropped.
  for (std::size_t i = 0; i < std::min(order.size(), kProbedPerReply); ++i) {
    ranked.push_back(std::move(candidates[order[i].second]));
  }
  return ranked;
}

// A candidate whose address turns out to be a master takes that master;
// otherwise its synthetic master stays, listing the address as its variant.
asio::awaitable<Result<ResolvedSource>> check_candidate(const ProviderContext& context, ResolvedSource candidate) {
  NALVO_CO_TRY(text, co_await get_playlist_cached(context.fetch, candidate.url, StreamProvider::FramexTitle));
  // A null and an empty master both count as none. Such a candidate takes the fetched text even
  // when that is a plain media playlist.
  const bool no_master = !candidate.master_text || candidate.master_text->empty();
  if (no_master || hls::is_multivariant_playlist(*text)) candidate.master_text = text;
  co_return co_await finalize_provider_source(context.fetch, std::move(candidate));
}

// Holds the job and the sink by reference, and its coroutines hold `this`. All three must
// therefore outlive every coroutine started here, which resolve_titles_sources ensures by waiting
// for its children before its frame ends.
class Producer {
 public:
  Producer(const TitlesJob& job, OutcomeSink& send, asio::any_io_executor executor)
      : job_(job), send_(send), wake_(executor, Clock::time_point::max()) {}

  // A list that comes too late counts as an empty one, so the schedule hears of an arrival either
  // way. The returned bool carries nothing; it only gives this task the same type as the slots.
  asio::awaitable<bool> watch_list(asio::awaitable<SharedProviderIds> lookup) {
    auto outcome = co_await (std::move(lookup) || platform::sync::sleep_for(job_.timings.list_wait));
    if (platform::sync::cancelled(co_await asio::this_coro::cancellation_state)) co_return false;
    static const std::vector<std::string> kNone;
    schedule_.list_arrived(outcome.index() == 0 ? *std::get<0>(outcome) : kNone);
    wake_.cancel();
    co_return false;
  }

  // One of the three slots: asks provider after provider until the schedule
  // has nothing more for anyone.
  asio::awaitable<bool> slot() {
    for (;;) {
      // No id means nothing to ask right now, not the end: the list or another slot's reply may
      // still add some. No suspension lies between this question and the start of the wait below,
      // so on the shared strand no wake can slip in between and be lost.
      if (auto id = schedule_.next_id()) {
        auto alternates = co_await ask_provider(*id);
        if (platform::sync::cancelled(co_await asio::this_coro::cancellation_state)) co_return false;
        // The schedule is updated first, then the sleepers are woken to look at it again. The wake
        // is needed even when the reply named no alternates, because this may be the last task and
        // the idle slots must learn that the schedule has finished.
        schedule_.task_ended(alternates);
        wake_.cancel();
        continue;
      }
      if (schedule_.finished()) co_return false;
      // A wake and an outside cancellation both abort this wait. as_tuple turns the abort into a
      // value instead of an exception, and the cancellation state then tells which of the two it
      // was.
      co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
      if (platform::sync::cancelled(co_await asio::this_coro::cancellation_state)) co_return false;
    }
  }

 private:
  void send(Result<ResolvedSource> outcome) { send_(std::move(outcome)); }

  // One provider's ask; gives back the alternates its reply named.
  asio::awaitable<std::vector<std::string>> ask_provider(const std::string& id) {
    auto lookup = co_await (fetch_titles_stream(job_.context, job_.service, job_.title, job_.request.episode, id) ||
                            platform::sync::sleep_for(job_.timings.lookup));
    // Tested before the result is looked at, so that a lookup cut off from outside is not sent as
    // a provider failure.
    if (platform::sync::cancelled(co_await asio::this_coro::cancellation_state)) co_return std::vector<std::string>{};
    if (lookup.index() == 1) {
      send(std::unexpected(StreamErrorKind::Upstream));
      co_return std::vector<std::string>{};
    }
    auto& reply = std::get<0>(lookup);
    if (!reply) {
      send(std::unexpected(reply.error()));
      co_return std::vector<std::string>{};
    }
    // Read before the success test, because a reply without sources may still name other providers
    // worth asking.
    auto alternates = parse_titles_alternates(**reply);
    if (!offers_titles_sources(**reply)) {
      send(std::unexpected(titles_reply_failure(**reply)));
      co_return alternates;
    }
    co_await check_reply(ranked_candidates(job_, **reply));
    co_return alternates;
  }

  // The checks of one reply, within the reply's own deadline; a deadline
  // that cuts checks short is reported once.
  asio::awaitable<void> check_reply(std::vector<ResolvedSource> candidates) {
    // A reply can pass offers_titles_sources and still leave nothing here, for example when its
    // only item is an empty object. Nothing is sent then; if no other outcome comes, the collector
    // answers NotFound.
    if (candidates.empty()) co_return;
    auto check = [&](std::size_t k) -> asio::awaitable<Result<ResolvedSource>> {
      // This limit is per candidate and runs inside the reply's own. With both at 6 s, if the
      // first two checks take 4 s each, the next two have only 2 s left.
      auto outcome = co_await (check_candidate(job_.context, std::move(candidates[k])) ||
                               platform::sync::sleep_for(job_.timings.probe));
      if (outcome.index() == 1) co_return std::unexpected(StreamErrorKind::Upstream);
      co_return std::get<0>(std::move(outcome));
    };
    auto on_result = [this](Result<ResolvedSource> outcome) {
      send(std::move(outcome));
      return false;
    };
    auto checks = framex::run_in_slots<Result<ResolvedSource>>(candidates.size(), kProbesAtOnce, check, on_result);
    auto ended = co_await (std::move(checks) || platform::sync::sleep_for(job_.timings.reply_probing));
    // The end of the race alone does not prove that the limit passed, since an outside
    // cancellation ends it too, and then nothing may be sent. Outcomes sent before the limit
    // stand.
    if (ended.index() == 1 && !platform::sync::cancelled(co_await asio::this_coro::cancellation_state)) {
      send(std::unexpected(StreamErrorKind::Upstream));
    }
  }

  const TitlesJob& job_;
  OutcomeSink& send_;
  ProviderSchedule schedule_;
  // Never expires: cancelling its waits tells the idle slots that the
  // schedule changed.
  asio::steady_timer wake_;
};

}  // namespace

// A missing "code", or one that is not a string, reads as NotFound, as does any unlisted text.
// {"success": false, "code": "busy"} gives Busy.
StreamErrorKind titles_reply_failure(const json& reply) {
  const auto code = json_string_member(reply, "code");
  if (code == "rate_limited" || code == "rate_limit") return StreamErrorKind::RateLimited;
  if (code == "busy") return StreamErrorKind::Busy;
  return StreamErrorKind::NotFound;
}

asio::awaitable<void> resolve_titles_sources(const TitlesJob& job, asio::awaitable<SharedProviderIds> provider_list,
                                             OutcomeSink send) {
  // The slots and the list share the schedule; drive_children runs them all
  // on one strand.
  Producer producer(job, send, co_await asio::this_coro::executor);
  std::vector<asio::awaitable<bool>> parts;
  parts.push_back(producer.watch_list(std::move(provider_list)));
  for (std::size_t i = 0; i < ProviderSchedule::kMaxInFlight; ++i) parts.push_back(producer.slot());
  co_await platform::sync::drive_children(std::move(parts), [](std::size_t, bool) { return false; });
}

}  // namespace velto::titles
