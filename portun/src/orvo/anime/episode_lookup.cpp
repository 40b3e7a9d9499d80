#include "portun/src/orvo/anime/episode_lookup.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "platform/sync/notify.hpp"
#include "portun/src/orvo/anime/relations.hpp"
#include "portun/src/orvo/anime/time_bound.hpp"
#include "portun/src/orvo/records/json_values.hpp"
#include "portun/src/orvo/upstream/anilist_client.hpp"
#include "portun/src/orvo/upstream/jikan_client.hpp"

namespace orvo {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

const std::string_view kAnilistAiredCountQuery =
    "query($id: Int) { Media(idMal: $id, type: ANIME) { idMal episodes nextAiringEpisode { episode } } }";

namespace {

bool caller_gone(asio::cancellation_state state) { return state.cancelled() != asio::cancellation_type::none; }

// The largest number, starting from the first record's; 0 for no records.
std::int64_t largest_number(const std::vector<EpisodeRecord>& episodes) {
  if (episodes.empty()) return 0;
  return std::ranges::max(episodes, {}, &EpisodeRecord::number).number;
}

asio::awaitable<std::int64_t> jikan_count(MetadataState& state, std::uint64_t mal_id) {
  co_return static_cast<std::int64_t>(co_await fetch_jikan_episode_count(state.upstream, mal_id));
}

asio::awaitable<std::int64_t> aired_count(MetadataState& state, std::uint64_t mal_id) {
  AniListRequest request{.query = std::string(kAnilistAiredCountQuery),
                         .variables = {{"id", mal_id}},
                         .deadline = state.clock().now() + state.anime_timings.count_anilist_bound};
  auto data = co_await post_anilist_query(state.upstream, std::move(request));
  if (!data) co_return 0;
  co_return read_anilist_aired_count(member(*data, "Media"), mal_id).value_or(0);
}

// The count of the first "Self" record for the id, when it has one.
std::optional<std::int64_t> self_count(const RelationList& relations, std::uint64_t mal_id) {
  for (const auto& record : relations) {
    if (record.relation != "Self" || record.mal_id < 0 || static_cast<std::uint64_t>(record.mal_id) != mal_id) continue;
    if (record.episode_count && *record.episode_count >= 1) return record.episode_count;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::int64_t> known_count(MetadataState& state, std::uint64_t mal_id) {
  if (auto list = state.episodes.get(mal_id)) return list->count;
  if (auto count = state.episode_counts.get(mal_id)) return count;
  if (auto relations = state.relations.get(mal_id)) {
    if (auto count = self_count(*relations, mal_id)) {
      state.episode_counts.insert(mal_id, *count);
      return count;
    }
  }
  return std::nullopt;
}

// What the two legs of the count race share. Both legs may run on different
// threads of the loop, so Jikan's count is published through an atomic.
struct RaceBoard {
  std::atomic<bool> jikan_done{false};
  std::atomic<std::int64_t> jikan{0};
  platform::sync::Notify jikan_finished;

  std::optional<std::int64_t> jikan_count() const {
    if (!jikan_done.load(std::memory_order_acquire)) return std::nullopt;
    return jikan.load(std::memory_order_relaxed);
  }
};

// Suspends until cancelled: a leg that has nothing more to say leaves the
// race to the other one.
asio::awaitable<std::int64_t> stand_aside() {
  platform::sync::Notify never;
  platform::sync::Notify::Registration registration(never);
  co_await registration.wait();
  co_return 0;
}

// J: Jikan's count. A count of 1 or more ends the race.
asio::awaitable<std::int64_t> jikan_leg(MetadataState& state, std::uint64_t mal_id, RaceBoard& board) {
  const auto count = co_await within(state.anime_timings.count_jikan_bound, jikan_count(state, mal_id));
  board.jikan.store(count.value_or(0), std::memory_order_relaxed);
  board.jikan_done.store(true, std::memory_order_release);
  board.jikan_finished.notify_all();
  if (count && *count >= 1) co_return *count;
  co_return co_await stand_aside();
}

asio::awaitable<void> await_jikan(RaceBoard& board, std::optional<std::chrono::steady_clock::time_point> until) {
  platform::sync::Notify::Registration registration(board.jikan_finished);
  if (board.jikan_count()) co_return;
  if (until) {
    co_await registration.wait_until(*until);
  } else {
    co_await registration.wait();
  }
}

// A: AniList's count, asked when Jikan answered 0 within its head start (A
// alone decides) or has not answered by then (the first count of 1 or more
// wins; otherwise the one still running decides).
asio::awaitable<std::int64_t> anilist_leg(MetadataState& state, std::uint64_t mal_id, RaceBoard& board) {
  co_await await_jikan(board, std::chrono::steady_clock::now() + state.anime_timings.count_jikan_head_start);
  // Jikan's count of 1 or more has ended the race: AniList is not asked.
  if (caller_gone(co_await asio::this_coro::cancellation_state)) co_return 0;
  const bool jikan_answered_first = board.jikan_count().has_value();
  const std::int64_t aired = co_await fetch_next_airing_episode(state, mal_id);
  if (jikan_answered_first || aired >= 1) co_return aired;
  co_await await_jikan(board, std::nullopt);
  co_return board.jikan_count().value_or(0);
}

asio::awaitable<std::int64_t> count_race(MetadataState& state, std::uint64_t mal_id) {
  RaceBoard board;
  auto winner = co_await (jikan_leg(state, mal_id, board) || anilist_leg(state, mal_id, board));
  co_return std::visit([](std::int64_t count) { return count; }, winner);
}

// The last resort: the largest episode number in Jikan's list. The list
// itself is not kept.
asio::awaitable<std::int64_t> count_from_list(MetadataState& state, std::uint64_t mal_id) {
  auto list = co_await within(state.anime_timings.count_list_bound, fetch_jikan_episode_list(state.upstream, mal_id));
  if (!list || !*list) co_return 0;
  co_return largest_number((*list)->episodes);
}

asio::awaitable<std::int64_t> fetch_count(MetadataState& state, std::uint64_t mal_id) {
  auto permit = co_await admit_upstream(*state.limiter, state.anime_timings.count_admission);
  if (!permit) co_return 0;
  std::int64_t count = co_await count_race(state, mal_id);
  if (count < 1) count = co_await count_from_list(state, mal_id);
  co_return count;
}

asio::awaitable<std::int64_t> episode_count(MetadataState& state, std::uint64_t mal_id) {
  if (auto count = known_count(state, mal_id)) co_return *count;
  const std::string failure_key = episode_count_failure_key(mal_id);
  if (state.failures.contains(failure_key)) co_return 0;

  if (auto count = state.episode_counts.get(mal_id)) co_return *count;
  auto lock = co_await state.episode_counts.lock_inflight_key(mal_id);
  if (!lock) co_return 0;
  if (auto count = state.episode_counts.get(mal_id)) co_return *count;

  const std::int64_t count = co_await fetch_count(state, mal_id);
  // A lookup cut short by its caller says nothing about the services.
  if (caller_gone(co_await asio::this_coro::cancellation_state)) co_return 0;
  if (count >= 1) {
    state.episode_counts.insert(mal_id, count);
    state.failures.remove(failure_key);
  } else {
    lock->release();
    state.failures.insert(failure_key, FailureMark{});
  }
  co_return count;
}

// Jikan's episode pages and Jikan's count, read side by side.
struct ListOutcome {
  std::optional<EpisodePages> pages;  // nothing: not even the first page could be read
  std::int64_t jikan_count = 0;
};

asio::awaitable<std::optional<ListOutcome>> fetch_list(MetadataState& state, std::uint64_t mal_id) {
  auto permit = co_await admit_upstream(*state.limiter, state.anime_timings.list_admission);
  if (!permit) co_return std::nullopt;
  auto [pages, count] =
      co_await (fetch_jikan_episode_list(state.upstream, mal_id) && jikan_count(state, mal_id));
  co_return ListOutcome{std::move(pages), count};
}

// The count decided from both: Jikan's count when it has one, else the
// largest number in the list; nothing when there is neither.
std::optional<std::int64_t> decide_count(const ListOutcome& outcome) {
  if (outcome.jikan_count > 0) return outcome.jikan_count;
  if (!outcome.pages || outcome.pages->episodes.empty()) return std::nullopt;
  return largest_number(outcome.pages->episodes);
}

asio::awaitable<std::optional<EpisodeList>> episode_list(MetadataState& state, std::uint64_t mal_id) {
  if (auto list = state.episodes.get(mal_id)) co_return list;
  const std::string failure_key = episode_list_failure_key(mal_id);
  if (state.failures.contains(failure_key)) co_return std::nullopt;

  if (auto list = state.episodes.get(mal_id)) co_return list;
  auto lock = co_await state.episodes.lock_inflight_key(mal_id);
  if (!lock) co_return std::nullopt;
  if (auto list = state.episodes.get(mal_id)) co_return list;

  auto outcome = co_await fetch_list(state, mal_id);
  if (caller_gone(co_await asio::this_coro::cancellation_state)) co_return std::nullopt;
  const auto count = outcome ? decide_count(*outcome) : std::nullopt;
  if (!count) {
    lock->release();
    state.failures.insert(failure_key, FailureMark{});
    co_return std::nullopt;
  }
  EpisodeList list{*count, outcome->pages ? outcome->pages->episodes : std::vector<EpisodeRecord>{}};
  if (outcome->pages && outcome->pages->complete) {
    state.episodes.insert(mal_id, list);
  } else if (outcome->pages) {
    // A later page failed: the episodes read are worth answering with, but
    // only for as long as a failure is remembered, so the missing pages are
    // asked for again soon instead of hiding for the cache's whole life.
    state.episodes.insert(mal_id, list, state.anime_timings.partial_list_life);
  } else if (*count >= 1) {
    // The pages failed: the count is worth keeping, an empty list is not the
    // anime's list and would hide its episodes for the cache's whole life.
    state.episode_counts.insert(mal_id, *count);
  }
  state.failures.remove(failure_key);
  co_return list;
}

}  // namespace

std::string episode_count_failure_key(std::uint64_t mal_id) { return fmt::format("episode-count:{}", mal_id); }
std::string episode_list_failure_key(std::uint64_t mal_id) { return fmt::format("episodes:{}", mal_id); }

asio::awaitable<std::int64_t> lookup_episode_count(MetadataState& state, std::uint64_t mal_id) {
  co_return co_await episode_count(state, mal_id);
}

asio::awaitable<std::optional<EpisodeList>> lookup_episode_list(MetadataState& state, std::uint64_t mal_id) {
  co_return co_await episode_list(state, mal_id);
}

asio::awaitable<std::int64_t> fetch_next_airing_episode(MetadataState& state, std::uint64_t mal_id) {
  co_return (co_await within(state.anime_timings.count_anilist_bound, aired_count(state, mal_id))).value_or(0);
}

}  // namespace orvo
