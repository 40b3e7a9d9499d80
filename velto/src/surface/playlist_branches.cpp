/*
 * Answers playlist requests from a resolved source and its master text. serve_master_playlist
 * writes the upstream addresses out as numbered proxy addresses; the lookups take such a number,
 * find the same slot in the current master and return the playlist there. Numbers only mean
 * something against the master they were counted in, so addresses carry the source's generation
 * and current_source compares it before a lookup goes on. Lookups that need a further playlist
 * share locate_and_load, which holds the single retry after a refresh.
 */
#include "velto/src/surface/playlist_branches.hpp"

#include "velto/src/hls/resolve.hpp"
#include "velto/src/hls/variants.hpp"
#include "velto/src/resolve/narrowed_recheck.hpp"
#include "velto/src/fetch/playlist_cache.hpp"
#include "velto/src/resolve/resolve_source.hpp"
#include "velto/src/resolve/source_refresh.hpp"
#include "velto/src/segments/serve_segment.hpp"
#include "velto/src/sources/stream_query.hpp"
#include "velto/src/segments/playlist_resources.hpp"
#include "velto/src/errors/failure_kind.hpp"
#include "velto/src/surface/playlist_reply.hpp"
#include "velto/src/surface/playlist_rewrite.hpp"
#include "velto/src/surface/proxy_address.hpp"

#include <fmt/format.h>

#include <array>
#include <functional>

namespace velto::surface {

using segments::master_tag_uri;
using segments::playlist_resources_cached;
using segments::too_many_slots;
namespace {

namespace asio = boost::asio;

// Finds the upstream address an index names in a source's master.
using Locate = std::function<Result<std::string>(const ResolvedSource&)>;

// A null text reads as empty, which playlist_mode takes for a media playlist. The view borrows
// from the shared text, so the source must be held for as long as the view is used.
std::string_view text_of(const SharedText& text) { return text ? std::string_view(*text) : std::string_view(); }

// One slot of an index space: Invalid past its end, Upstream where the
// master's address does not resolve.
Result<std::string> slot_address(const std::vector<std::optional<std::string>>& slots, std::uint64_t index) {
  // With three slots, index 3 is Invalid: the request named something the master lacks. An empty
  // slot within the range is Upstream instead, because there the fault lies in the master's own
  // address.
  if (index >= slots.size()) return std::unexpected(StreamErrorKind::Invalid);
  if (!slots[index]) return std::unexpected(StreamErrorKind::Upstream);
  return *slots[index];
}

asio::awaitable<Result<SharedSource>> current_source(const ResolutionHandle& resolution, const StreamRequest& request,
                                                     std::optional<std::uint64_t> generation) {
  auto source = co_await resolve_source(resolution, request, SourceUse::HeldResource);
  // A request without a generation accepts whichever source is current. locate_and_load comes
  // through here again after a refresh, so a request that named the old generation ends as Stale
  // if the new source has another one, and its index is not applied to a different master.
  if (source && generation && *generation != (*source)->generation) {
    co_return std::unexpected(StreamErrorKind::Stale);
  }
  co_return source;
}

// Locates the playlist in the source's master and loads it; when the load
// fails as a bad source would, the source is refreshed once, found again and
// the playlist located and loaded again, whose failure is final.
asio::awaitable<Result<PlaylistLookup>> locate_and_load(const ResolutionHandle& resolution,
                                                        const StreamRequest& request,
                                                        std::optional<std::uint64_t> generation, SharedSource source,
                                                        const Locate& locate) {
  auto address = locate(*source);
  // A failure to locate returns at once, even when it is Upstream; only a failed load leads to a
  // refresh.
  if (!address) co_return std::unexpected(address.error());
  auto text = co_await get_playlist_cached(resolution->fetch, *address, source->provider);
  if (!text && calls_for_refresh(text.error())) {
    // These views borrow from `source` and `address`, which are reassigned only after the refresh
    // call has returned.
    const std::array<std::string_view, 2> failed{source->url, *address};
    refresh_stream_source(resolution->state, request, *source, failed, RefreshCause::ResourceFailed);
    NALVO_CO_TRY(again, co_await current_source(resolution, request, generation));
    source = std::move(again);
    // The first address came from the old master, so the same index is looked up afresh in the new
    // one.
    address = locate(*source);
    if (!address) co_return std::unexpected(address.error());
    text = co_await get_playlist_cached(resolution->fetch, *address, source->provider);
  }
  if (!text) co_return std::unexpected(text.error());
  // After a retry, address, source and text all belong to the refreshed source, so a caller can
  // resolve the text's relative URIs against this address.
  co_return PlaylistLookup{std::move(*address), std::move(source), std::move(*text)};
}

std::string generation_text(std::uint64_t generation) { return fmt::format("{}", generation); }

// The head of the addresses of a master-mode master's own resources (its
// session key and data files), shaped as a media-mode master's resources;
// empty when its addresses cannot all be indexed, or when it names no
// session file (then nothing reads the head).
std::string master_own_head(const ResolutionHandle& resolution, const ResolvedSource& source,
                            std::string_view prefix, const StreamRequest& request,
                            std::span<const std::string> raw_anilist, const std::string& generation) {
  if (!names_session_file(text_of(source.master_text))) return {};
  const auto resources =
      playlist_resources_cached(resolution->caches.playlist_resource_cache, source.url, source.master_text);
  // An empty head is not an error here, but rewrite_master_playlist refuses a session line with a
  // URI as Upstream when it has no head for it.
  if (!resources.complete()) return {};
  const std::string query = serialize_stream_query(
      request, raw_anilist,
      {{query_key::kSourceGeneration, generation}, {query_key::kVariant, "-1"}, {query_key::kLayout, resources.layout}});
  // The head stops right after "resource=", so the rewrite only has to append the slot number:
  // slot 3 ends in "&resource=3".
  return fmt::format("{}/resource?{}&resource=", prefix, query);
}

}  // namespace

asio::awaitable<Result<platform::http::Response>> serve_master_playlist(ResolutionHandle resolution,
                                                                        const StreamRequest& request,
                                                                        std::span<const std::string> raw_anilist) {
  NALVO_CO_TRY(found, co_await resolve_source(resolution, request));
  // Held in the coroutine's frame to the end, because `text` below is a view into this source's
  // master text.
  const SharedSource source = std::move(found);
  // Started before the master is examined, so the warm-up and the recheck are under way even when
  // the rewrite below fails.
  spawn_master_warmup(segment_context_of(resolution), source);
  asio::any_io_executor background = resolution->state.segments.background;
  // Without a background executor of its own, the recheck is spawned on the one this coroutine
  // runs on.
  if (!background) background = co_await asio::this_coro::executor;
  spawn_narrowed_recheck(background, resolution, request);

  const std::string generation = generation_text(source->generation);
  const std::string_view prefix = proxy_prefix(request);
  const std::string_view text = text_of(source->master_text);
  if (playlist_mode(text) == PlaylistMode::Media) {
    // The master is the media playlist itself: its resources, with the
    // variant marker in place of a variant.
    const auto resources =
        playlist_resources_cached(resolution->caches.playlist_resource_cache, source->url, source->master_text);
    // Tested before completeness so that an oversized list is reported as over the limit and not
    // as a bad upstream address.
    if (too_many_slots(resources)) co_return std::unexpected(failure_kind(ContentFault::OverLimit));
    if (!resources.complete()) co_return std::unexpected(StreamErrorKind::Upstream);
    const std::string query = serialize_stream_query(
        request, raw_anilist,
        {{query_key::kSourceGeneration, generation}, {query_key::kVariant, "-1"}, {query_key::kLayout, resources.layout}});
    const std::string head = fmt::format("{}/resource?{}&resource=", prefix, query);
    // The count already made is passed along, which spares the rewrite a second pass; a count of 0
    // has it count for itself.
    NALVO_CO_TRY(rewritten, rewrite_media_playlist(text, head, resources.slots));
    co_return playlist_response(std::move(rewritten));
  }
  const std::string query = serialize_stream_query(request, raw_anilist);
  // In master mode the generation and the index follow the query by hand. For generation 7,
  // variant slot 2 ends in "&source_generation=7&variant=2".
  const std::string variant_head =
      fmt::format("{}/variant?{}&source_generation={}&variant=", prefix, query, generation);
  // Tags have a count of their own, apart from the variants, so variant 0 and master_resource 0
  // are different playlists.
  const std::string tag_head =
      fmt::format("{}/resource?{}&source_generation={}&master_resource=", prefix, query, generation);
  const std::string own_head = master_own_head(resolution, *source, prefix, request, raw_anilist, generation);
  NALVO_CO_TRY(rewritten,
               rewrite_master_playlist(text, source->url, {.variant = variant_head, .tag = tag_head, .own = own_head}));
  co_return playlist_response(std::move(rewritten));
}

asio::awaitable<Result<PlaylistLookup>> serve_variant_playlist(ResolutionHandle resolution,
                                                               const StreamRequest& request,
                                                               std::optional<std::uint64_t> generation,
                                                               std::int32_t variant) {
  NALVO_CO_TRY(found, co_await current_source(resolution, request, generation));
  SharedSource source = std::move(found);
  if (playlist_mode(text_of(source->master_text)) == PlaylistMode::Media) {
    // Here 0 and the marker both mean the master itself, as there is no variant list to index;
    // other numbers are Invalid.
    if (variant != 0 && variant != kMediaModeVariant) co_return std::unexpected(StreamErrorKind::Invalid);
    // Address and text are copied out before the return, since the braces are evaluated left to
    // right and `source` is already moved from when the text's turn comes.
    const std::string address = source->url;
    const SharedText text = source->master_text;
    co_return PlaylistLookup{address, std::move(source), text};
  }
  // The marker for a media playlist names nothing in a real master. Negative numbers stop here,
  // before the cast to unsigned would turn -1 into a huge index.
  if (variant < 0) co_return std::unexpected(StreamErrorKind::Invalid);
  const Locate locate = [variant](const ResolvedSource& s) {
    return slot_address(hls::master_variant_slots(s.url, text_of(s.master_text)), static_cast<std::uint64_t>(variant));
  };
  // Awaited here and not returned as an awaitable: locate_and_load takes `resolution` and `locate`
  // by reference, and both live in this frame.
  co_return co_await locate_and_load(resolution, request, generation, std::move(source), locate);
}

// The text comes straight from the resolved source, with no load through the playlist cache, so
// this lookup has no refresh and retry of its own.
asio::awaitable<Result<PlaylistLookup>> serve_master_itself(ResolutionHandle resolution, const StreamRequest& request,
                                                            std::optional<std::uint64_t> generation) {
  NALVO_CO_TRY(found, co_await current_source(resolution, request, generation));
  SharedSource source = std::move(found);
  const std::string address = source->url;
  const SharedText text = source->master_text;
  co_return PlaylistLookup{address, std::move(source), text};
}

asio::awaitable<Result<PlaylistLookup>> resolve_master_resource(ResolutionHandle resolution,
                                                                const StreamRequest& request,
                                                                std::optional<std::uint64_t> generation,
                                                                std::uint64_t index) {
  NALVO_CO_TRY(found, co_await current_source(resolution, request, generation));
  // Only the slot asked for is resolved: every segment of an audio rendition
  // comes this way.
  const Locate locate = [index](const ResolvedSource& s) -> Result<std::string> {
    const auto uri = master_tag_uri(text_of(s.master_text), index);
    // No tag with that index is the request's fault, so Invalid; a tag whose URI does not resolve
    // is the master's, so Upstream.
    if (!uri) return std::unexpected(StreamErrorKind::Invalid);
    auto resolved = hls::resolve_playlist_uri(s.url, *uri);
    if (!resolved) return std::unexpected(StreamErrorKind::Upstream);
    return std::move(*resolved);
  };
  co_return co_await locate_and_load(resolution, request, generation, std::move(found), locate);
}

}  // namespace velto::surface
