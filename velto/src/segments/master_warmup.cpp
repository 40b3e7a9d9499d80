/*
 * Warms a new source in two waves on the background executor: first its playlists are loaded
 * together, then the segments they name are prefetched together. Each load writes to its own slot
 * in a vector held by the frame of warm_master_variants, which waits for the whole group before it
 * reads them. A playlist that fails leaves its slot empty and costs only its own prefetches. The
 * work is detached, so no reply waits for it or learns how it went.
 */
#include "velto/src/segments/master_warmup.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include "velto/src/hls/lines.hpp"
#include "velto/src/hls/media.hpp"
#include "velto/src/hls/variants.hpp"
#include "velto/src/fetch/playlist_cache.hpp"
#include "velto/src/segments/segment_prefetch.hpp"
#include "velto/src/segments/serve_segment.hpp"
#include "velto/src/sources/audio_renditions.hpp"

namespace velto::segments {
namespace {

namespace asio = boost::asio;

// A source's language as the rendition picker reads it: "dub" for English,
// "sub" for Japanese; other values as they are.
std::string_view rendition_choice(std::string_view language) {
  if (language == "en") return "dub";
  if (language == "ja") return "sub";
  return language;
}

// Runs every piece of `work` at once on the caller's executor and waits for
// all of them. Plain executor, no strand: the pieces do their file work on
// the blocking pool and resume where they started.
asio::awaitable<void> run_together(std::vector<asio::awaitable<void>> work) {
  if (work.empty()) co_return;
  auto executor = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(executor, std::move(work.front()), asio::deferred));
  // The operations are deferred: nothing runs until the group below is awaited, which then starts
  // them all.
  std::vector<Op> ops;
  ops.reserve(work.size());
  for (auto& piece : work) ops.push_back(asio::co_spawn(executor, std::move(piece), asio::deferred));
  // What a piece throws arrives as a value in the group's result, which is dropped, so one failing
  // piece stops neither the others nor the caller.
  co_await asio::experimental::make_parallel_group(std::move(ops))
      .async_wait(asio::experimental::wait_for_all(), asio::deferred);
}

// The slot is a reference held across a suspension, so its owner must not move or resize it before
// this ends.
asio::awaitable<void> load_into(std::optional<std::vector<std::string>>& slot,
                                SharedSegmentContext context, std::string url,
                                StreamProvider provider) {
  slot = co_await load_prefetch_variant(std::move(context), std::move(url), provider);
}

}  // namespace

std::vector<std::string> warm_list(const ResolvedSource& source) {
  const std::string_view text = source.master_text ? std::string_view(*source.master_text) : std::string_view();
  if (!hls::is_multivariant_playlist(text)) return {source.url};
  std::vector<std::string> list;
  auto variants = hls::master_variant_urls(source.url, text);
  // Either entry may be missing, so a multivariant playlist can yield two, one or no addresses.
  if (!variants.empty()) list.push_back(std::move(variants.front()));
  if (source.language) {
    if (auto rendition = pick_audio_rendition(text, source.url, rendition_choice(*source.language))) {
      list.push_back(std::move(*rendition));
    }
  }
  return list;
}

asio::awaitable<std::optional<std::vector<std::string>>> load_prefetch_variant(
    SharedSegmentContext context, std::string url, StreamProvider provider) {
  auto text = co_await get_playlist_cached(context->fetch, url, provider);
  // The outer result and the pointer inside it are tested before the double dereference below.
  if (!text || !*text) co_return std::nullopt;
  auto urls = hls::media_playlist_urls(url, **text);
  if (!urls) co_return std::nullopt;
  co_return std::move(*urls);
}

asio::awaitable<void> warm_master_variants(SharedSegmentContext context, SharedSource source) {
  // The generation is marked before the first suspension, so a second request arriving during the
  // loads returns here. A failed load does not take the mark back.
  if (!context->warmed_sources.insert_if_absent(source->generation, Presence{})) co_return;
  const auto playlists = warm_list(*source);

  // Sized once up front, because the loads keep references to its elements.
  std::vector<std::optional<std::vector<std::string>>> loaded(playlists.size());
  std::vector<asio::awaitable<void>> loads;
  for (std::size_t i = 0; i < playlists.size(); ++i) {
    loads.push_back(load_into(loaded[i], context, playlists[i], source->provider));
  }
  co_await run_together(std::move(loads));

  std::vector<asio::awaitable<void>> prefetches;
  for (auto& urls : loaded) {
    if (!urls) continue;
    for (auto& url : *urls) prefetches.push_back(prefetch_segment(context, std::move(url), source->provider));
  }
  co_await run_together(std::move(prefetches));
}

}  // namespace velto::segments

namespace velto {

void spawn_master_warmup(segments::SharedSegmentContext context, SharedSource source) {
  if (!context || !source) return;
  if (context->tuning.prefetch_depth == 0 || context->memory_is_short()) return;
  if (!context->delivery.background) return;
  // Copied out first: the call below moves the context in one argument, and the order in which
  // arguments are evaluated is not fixed.
  auto background = context->delivery.background;
  boost::asio::co_spawn(background, segments::warm_master_variants(std::move(context), std::move(source)),
                        boost::asio::detached);
}

}  // namespace velto
