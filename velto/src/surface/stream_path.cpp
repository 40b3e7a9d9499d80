#include "velto/src/surface/stream_path.hpp"

#include "platform/log/log.hpp"
#include "velto/src/errors/error_replies.hpp"
#include "velto/src/providers/provider_rules.hpp"
#include "velto/src/resolve/source_refresh.hpp"
#include "velto/src/segments/serve_segment.hpp"
#include "velto/src/sources/stream_query.hpp"
#include "velto/src/errors/failure_kind.hpp"
#include "velto/src/surface/playlist_reply.hpp"
#include "velto/src/segments/playlist_resources.hpp"
#include "velto/src/surface/playlist_rewrite.hpp"
#include "velto/src/surface/proxy_address.hpp"
#include "velto/src/surface/request_errors.hpp"

#include <fmt/format.h>

#include <array>
#include <functional>

namespace velto::surface {

using segments::playlist_resources_cached;
using segments::too_many_slots;
namespace {

namespace asio = boost::asio;
namespace http = platform::http;

constexpr std::string_view kLogTarget = "velto::stream";
constexpr std::string_view kStageFailed = "stream stage failed... /ᐠ - ˕ -マ";

enum class Branch : std::uint8_t { Master, Variant, Resource, Track, None };

Branch branch_of(std::string_view path) {
  if (path == "/stream/anikoto" || path == "/stream/watch/playlist" || path.starts_with("/stream/s-2/")) {
    return Branch::Master;
  }
  if (path == "/stream/anikoto/variant" || path == "/stream/watch/variant") return Branch::Variant;
  if (path == "/stream/anikoto/resource" || path == "/stream/watch/resource") return Branch::Resource;
  if (path == "/stream/anikoto/track" || path == "/stream/watch/track") return Branch::Track;
  return Branch::None;
}

void report_failure(std::string_view path, const StreamRequest& request, StreamErrorKind kind) {
  using platform::log::kv;
  platform::log::warn(kLogTarget, kStageFailed, kv("stage", path), kv("anilist_id", request.anilist_id),
                      kv("mal_id", request.mal_id), kv("anikoto_episode_id", request.anikoto_episode_id),
                      kv("title", title_for_log(request)), kv("episode", request.episode),
                      kv("language", request.language), kv("error", to_string(kind)));
}

// One request's view of what every branch reads: its query, read once at
// the entry, and the client's request for its method and headers.
struct StreamCall {
  const ResolutionHandle& resolution;
  const StreamQuery& query;
  const http::Request& http_request;

  const StreamRequest& request() const { return query.request; }
  PlaylistResourceCache& resource_cache() const { return resolution->caches.playlist_resource_cache; }
};

// A looked-up playlist rewritten so that each resource address carries the
// lookup's index pair and the playlist's layout.
Result<platform::http::Response> rewritten_playlist(const StreamCall& call, const PlaylistLookup& lookup,
                                                    std::string_view index_key, std::string_view index) {
  const auto resources = playlist_resources_cached(call.resource_cache(), lookup.address, lookup.text);
  if (too_many_slots(resources)) return std::unexpected(failure_kind(ContentFault::OverLimit));
  if (!resources.complete()) return std::unexpected(StreamErrorKind::Upstream);
  const std::string generation = fmt::format("{}", lookup.source->generation);
  const std::string query = serialize_stream_query(
      call.request(), call.query.anilist_values,
      {{query_key::kSourceGeneration, generation}, {index_key, index}, {query_key::kLayout, resources.layout}});
  const std::string head = fmt::format("{}/resource?{}&resource=", proxy_prefix(call.request()), query);
  NALVO_TRY(text, rewrite_media_playlist(lookup.text ? std::string_view(*lookup.text) : std::string_view(), head,
                                         resources.slots));
  return playlist_response(std::move(text));
}

// Whether the playlist a resource index points into is still the one the
// player's copy was written from: the layout it carries, when it carries one,
// must be the current text's; and every slot must have resolved, or indices
// would shift.
std::optional<StreamErrorKind> index_space_fault(const StreamCall& call, const PlaylistLookup& lookup) {
  const auto resources = playlist_resources_cached(call.resource_cache(), lookup.address, lookup.text);
  if (too_many_slots(resources)) return failure_kind(ContentFault::OverLimit);
  if (const auto& layout = call.query.layout; layout && *layout != resources.layout) {
    return StreamErrorKind::Stale;
  }
  if (!resources.complete()) return StreamErrorKind::Upstream;
  return std::nullopt;
}

asio::awaitable<Result<platform::http::Response>> serve_indexed(const StreamCall& call, const PlaylistLookup& lookup,
                                                                std::uint64_t index) {
  if (auto fault = index_space_fault(call, lookup)) co_return std::unexpected(*fault);
  co_return co_await serve_playlist_resource(segment_context_of(call.resolution), lookup.source, lookup.address, lookup.text,
                                             call.http_request, static_cast<std::size_t>(index));
}

using Relocate = std::function<asio::awaitable<Result<PlaylistLookup>>()>;

// The serving step, and once more after a refresh when its outcome calls the
// source into question; the second outcome is final. An origin that does not
// answer HEAD for a file it serves is common, so a failed HEAD questions
// nothing.
asio::awaitable<Result<platform::http::Response>> serve_resource(const StreamCall& call, const PlaylistLookup& lookup,
                                                                 std::uint64_t index, const Relocate& relocate) {
  auto first = co_await serve_indexed(call, lookup, index);
  if (call.http_request.method() == http::Verb::head || !condemns_source(first)) co_return std::move(first);
  const std::array<std::string_view, 2> failed{lookup.source->url, lookup.address};
  refresh_stream_source(call.resolution->state, call.request(), *lookup.source, failed, RefreshCause::ResourceFailed);
  NALVO_CO_TRY(again, co_await relocate());
  co_return co_await serve_indexed(call, again, index);
}

asio::awaitable<Result<platform::http::Response>> variant_branch(const StreamCall& call) {
  const auto& variant = call.query.variant;
  if (!variant || !*variant) co_return std::unexpected(StreamErrorKind::Invalid);
  const auto& generation = call.query.source_generation;
  if (!generation) co_return std::unexpected(generation.error());
  NALVO_CO_TRY(lookup, co_await serve_variant_playlist(call.resolution, call.request(), *generation, **variant));
  co_return rewritten_playlist(call, lookup, query_key::kVariant, fmt::format("{}", **variant));
}

asio::awaitable<Result<platform::http::Response>> master_resource_branch(const StreamCall& call,
                                                                         std::optional<std::uint64_t> generation,
                                                                         std::uint64_t tag) {
  const Relocate relocate = [&call, generation, tag] {
    return resolve_master_resource(call.resolution, call.request(), generation, tag);
  };
  NALVO_CO_TRY(lookup, co_await relocate());
  const auto& resource = call.query.resource;
  if (!resource) co_return std::unexpected(resource.error());
  if (!*resource) co_return rewritten_playlist(call, lookup, query_key::kMasterResource, fmt::format("{}", tag));
  co_return co_await serve_resource(call, lookup, **resource, relocate);
}

asio::awaitable<Result<platform::http::Response>> resource_branch(const StreamCall& call) {
  const auto& generation = call.query.source_generation;
  if (!generation) co_return std::unexpected(generation.error());
  const auto& tag = call.query.master_resource;
  if (!tag) co_return std::unexpected(tag.error());
  if (*tag) co_return co_await master_resource_branch(call, *generation, **tag);

  const auto& variant = call.query.variant;
  const auto& resource = call.query.resource;
  if (!variant || !*variant || !resource || !*resource) co_return std::unexpected(StreamErrorKind::Invalid);
  const Relocate relocate = [&call, generation = *generation, variant = **variant] {
    // -1: a resource of the master text itself, whichever its mode.
    if (variant == kMediaModeVariant) return serve_master_itself(call.resolution, call.request(), generation);
    return serve_variant_playlist(call.resolution, call.request(), generation, variant);
  };
  NALVO_CO_TRY(lookup, co_await relocate());
  co_return co_await serve_resource(call, lookup, **resource, relocate);
}

asio::awaitable<Result<platform::http::Response>> run_branch(Branch branch, const StreamCall& call,
                                                             const TrackLimits& limits) {
  switch (branch) {
    case Branch::Master:
      co_return co_await serve_master_playlist(call.resolution, call.request(), call.query.anilist_values);
    case Branch::Variant:
      co_return co_await variant_branch(call);
    case Branch::Resource:
      co_return co_await resource_branch(call);
    case Branch::Track:
      co_return co_await serve_track(call.resolution, call.query, call.http_request, limits);
    case Branch::None:
      break;
  }
  co_return std::unexpected(StreamErrorKind::Invalid);
}

}  // namespace

bool condemns_source(const Result<platform::http::Response>& outcome) {
  if (!outcome) return calls_for_refresh(outcome.error());
  const unsigned status = outcome->head.result_int();
  return status == 403 || status == 404 || status == 410 || (status >= 500 && status <= 599);
}

asio::awaitable<http::Response> handle_stream_path(ResolutionHandle resolution, http::Request request,
                                                   TrackLimits limits) {
  auto& stats = resolution->stats;
  stats.requests.add();
  const ActiveRequestGuard active(stats);
  if (request.method() != http::Verb::get && request.method() != http::Verb::head) {
    co_return http::Response::empty(http::Status::method_not_allowed);
  }
  const auto parsed = parse_stream_query(request.target());
  if (!parsed) co_return stream_error_response(parsed.error());
  const std::string_view path = request.path();
  if (path.starts_with("/stream/watch/") && !parsed->request.title) {
    co_return stream_error_response(StreamErrorKind::Invalid);
  }

  if (auto refusal = not_configured_reply(parsed->request, resolution->state.config.endpoints)) {
    co_return std::move(*refusal);
  }

  const StreamCall call{resolution, *parsed, request};
  auto outcome = co_await run_branch(branch_of(path), call, limits);
  if (outcome) co_return std::move(*outcome);
  report_failure(path, parsed->request, outcome.error());
  co_return request_error_response(parsed->request, outcome.error());
}

}  // namespace velto::surface
