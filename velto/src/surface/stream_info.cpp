#include "velto/src/surface/stream_info.hpp"

#include "velto/src/surface/request_errors.hpp"

#include "platform/log/log.hpp"
#include "velto/src/state/state.hpp"
#include "velto/src/errors/error_replies.hpp"
#include "velto/src/hls/variants.hpp"
#include "velto/src/providers/provider_rules.hpp"
#include "velto/src/resolve/resolve_source.hpp"
#include "velto/src/resolve/uhd_discovery.hpp"
#include "velto/src/segments/serve_segment.hpp"
#include "velto/src/sources/audio_renditions.hpp"
#include "velto/src/sources/stream_query.hpp"
#include "velto/src/upstream/endpoints.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>

namespace velto {

namespace {

namespace http = platform::http;
using json = nlohmann::json;

constexpr std::string_view kLogTarget = "velto::stream";
constexpr std::string_view kStageFailed = "stream stage failed... /ᐠ - ˕ -マ";

json finite_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

template <typename Number>
json nonzero_or_null(Number value) {
  return value == 0 ? json(nullptr) : json(value);
}

json text_or_null(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

json mark_object(const std::optional<SkipRange>& mark) {
  if (!mark) return nullptr;
  return {{"start", finite_or_null(mark->start)}, {"end", finite_or_null(mark->end)}};
}

json quality_entries(const std::vector<hls::PlaylistVariant>& variants) {
  json out = json::array();
  for (const auto& v : variants) {
    out.push_back({{"index", v.index},
                   {"width", nonzero_or_null(v.width)},
                   {"height", nonzero_or_null(v.height)},
                   {"bitrate", nonzero_or_null(v.bandwidth)},
                   {"codecs", text_or_null(v.codecs)}});
  }
  return out;
}

json audio_track_entries(std::string_view master_text) {
  json out = json::array();
  for (const auto& rendition : parse_audio_renditions(master_text)) {
    out.push_back({{"label", rendition.name},
                   {"language", rendition.language},
                   {"default", rendition.is_default}});
  }
  return out;
}

// The local address of every subtitle track: the track form of the proxy
// addresses, stamped with the source's generation. The upstream address of a
// track never leaves the engine.
json track_entries(const StreamRequest& request, std::span<const std::string> raw_anilist_values,
                   const ResolvedSource& source) {
  const std::string_view prefix = request.title ? "/stream/watch" : "/stream/anikoto";
  const std::string generation = std::to_string(source.generation);
  json out = json::array();
  for (std::size_t k = 0; k < source.tracks.size(); ++k) {
    const SubtitleTrack& track = source.tracks[k];
    const std::string index = std::to_string(k);
    std::string src(prefix);
    src += "/track?";
    src += serialize_stream_query(request, raw_anilist_values,
                                  {{"source_generation", generation}, {"track", index}});
    out.push_back({{"label", track.label},
                   {"language", track.language},
                   {"src", std::move(src)},
                   {"kind", track.kind},
                   {"default", track.default_track},
                   {"forced", track.forced}});
  }
  return out;
}

json source_object(const ResolvedSource& source) {
  const std::string_view name = provider_display_name(source.provider);
  return {{"provider", name},
          {"id", std::to_string(source.generation)},
          {"generation", source.generation},
          {"server", name},
          {"language", source.language ? json(*source.language) : json(nullptr)}};
}

std::string_view media_of(const StreamRequest& request) {
  if (!request.title) return "anime";
  return request.title->kind == TitleKind::Tv ? "tv" : "movie";
}

bool misses_wanted_uhd(const StreamRequest& request, std::string_view master_text) {
  return request.prefer_2160p && !has_uhd_variant(master_text);
}

http::Response json_reply(const json& document) {
  return http::Response::json(http::Status::ok, document.dump(-1, ' ', false, json::error_handler_t::replace));
}

// The probe: only a source already chosen for exactly this request is
// looked at; nothing here resolves one.
boost::asio::awaitable<Result<platform::http::Response>> discovery_reply(
    std::shared_ptr<const SourceResolution> resolution, const StreamRequest& request) {
  const auto entry = resolution->caches.source_cache.get(request);
  if (!entry || !*entry || (*entry)->stale.load() || !(*entry)->source) {
    co_return std::unexpected(StreamErrorKind::Busy);
  }
  const SharedSource cached = (*entry)->source;
  bool available = has_uhd_variant(*cached);
  if (!available && !request.provider) {
    NALVO_CO_TRY(found, co_await race_providers_cached(*resolution, request, cached->provider));
    available = found != nullptr;
  }
  co_return json_reply(json{{"available_4k", available}});
}

boost::asio::awaitable<Result<platform::http::Response>> full_reply(std::shared_ptr<const SourceResolution> resolution,
                                                                    const StreamQuery& query) {
  NALVO_CO_TRY(source, co_await resolve_source(resolution, query.request));
  spawn_master_warmup(segment_context_of(resolution), source);
  co_return json_reply(
      stream_info_document(query.request, query.anilist_values, *source, resolution->state.config.endpoints));
}

void report_failure(StreamErrorKind kind) {
  using platform::log::kv;
  platform::log::warn(kLogTarget, kStageFailed, kv("stage", "stream_info"), kv("error", to_string(kind)));
}

}  // namespace

json applicable_provider_names(const StreamRequest& request, const upstream::Endpoints& endpoints) {
  json out = json::array();
  for (StreamProvider provider : kProviderPriority) {
    if (provider_applies(provider, request) && provider_configured(provider, endpoints)) {
      out.push_back(provider_display_name(provider));
    }
  }
  return out;
}

json stream_info_document(const StreamRequest& request, std::span<const std::string> raw_anilist_values,
                          const ResolvedSource& source, const upstream::Endpoints& endpoints) {
  const std::string_view master = source.master_text ? std::string_view(*source.master_text) : std::string_view();
  const SourceDetails& details = source.details;
  json languages = json::array();
  for (const auto& code : details.languages) languages.push_back(code);
  return {
      {"qualities", quality_entries(hls::parse_stream_inf_variants(master))},
      {"audio_tracks", audio_track_entries(master)},
      {"tracks", track_entries(request, raw_anilist_values, source)},
      {"hls", hls::is_multivariant_playlist(master)},
      {"needs_transmux", false},
      {"quality_fallback", misses_wanted_uhd(request, master)},
      {"source", source_object(source)},
      {"providers", applicable_provider_names(request, endpoints)},
      {"media", media_of(request)},
      {"languages", std::move(languages)},
      {"duration", details.duration ? finite_or_null(*details.duration) : json(nullptr)},
      {"intro", mark_object(details.intro)},
      {"outro", mark_object(details.outro)},
  };
}

boost::asio::awaitable<Result<platform::http::Response>> build_stream_response(
    std::shared_ptr<const SourceResolution> resolution, const StreamQuery& query) {
  if (auto refusal = not_configured_reply(query.request, resolution->state.config.endpoints)) {
    co_return std::move(*refusal);
  }
  if (query.discover_uhd) {
    co_return co_await discovery_reply(std::move(resolution), query.request);
  }
  co_return co_await full_reply(std::move(resolution), query);
}

boost::asio::awaitable<http::Response> handle_stream_info(std::shared_ptr<const SourceResolution> resolution,
                                                          http::Request request) {
  resolution->stats.requests.add();
  const ActiveRequestGuard active(resolution->stats);
  const auto query = parse_stream_query(request.target());
  if (!query) {
    report_failure(query.error());
    co_return stream_error_response(query.error());
  }
  auto reply = co_await build_stream_response(resolution, *query);
  if (reply) co_return std::move(*reply);
  report_failure(reply.error());
  co_return request_error_response(query->request, reply.error());
}

}  // namespace velto
