#include "velto/src/surface/stream_metrics.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace velto {

namespace {

namespace http = platform::http;
using json = nlohmann::json;

// A total and its count, read once so the average written beside them
// agrees with them.
struct Timing {
  std::uint64_t total_ms;
  std::uint64_t count;

  Timing(const StatCounter& total, const StatCounter& n) : total_ms(total.load()), count(n.load()) {}
  std::uint64_t average() const { return count == 0 ? 0 : total_ms / count; }
};

void write_timing(json& object, const Timing& timing) {
  object["total_ms"] = timing.total_ms;
  object["count"] = timing.count;
  object["average_ms"] = timing.average();
}

void write_segment_timings(json& object, const Timing& download, const Timing& ttfb) {
  object["download_total_ms"] = download.total_ms;
  object["downloads"] = download.count;
  object["download_average_ms"] = download.average();
  object["ttfb_total_ms"] = ttfb.total_ms;
  object["ttfb_samples"] = ttfb.count;
  object["ttfb_average_ms"] = ttfb.average();
}

json capacity_object(const drevin::CapacityLimiter& limiter) {
  const drevin::CapacitySnapshot figures = drevin::capacity_snapshot(limiter);
  return {{"minimum", figures.minimum}, {"maximum", figures.maximum}, {"limit", figures.limit},
          {"active", figures.active},   {"peak", figures.peak},       {"waits", figures.waits},
          {"rejected", figures.rejected}};
}

json provider_entry(StreamProvider provider, const ProviderHealth& health,
                    std::chrono::steady_clock::time_point now) {
  const std::string_view name = provider_display_name(provider);
  return {{"provider", name},
          {"adapter", name},
          {"open", health.open_until.has_value() && now < *health.open_until},
          {"probing", health.probing},
          {"successes", health.successes},
          {"missing", health.missing},
          {"errors", health.errors},
          {"skipped", health.skipped},
          {"total_ms", health.total_ms}};
}

// Built under the breaker map's lock, which nothing here waits inside.
json provider_entries(EngineState& engine, std::chrono::steady_clock::time_point now) {
  return engine.provider_health.with([now](const auto& map) {
    json out = json::array();
    for (const auto& [provider, health] : map) out.push_back(provider_entry(provider, health, now));
    return out;
  });
}

}  // namespace

json stream_metrics_document(EngineState& engine, std::chrono::steady_clock::time_point now) {
  const StreamStats& stats = engine.stats;
  const Timing source_resolution(stats.source_resolution_total_ms, stats.source_resolution_count);
  const Timing playlist_resolution(stats.playlist_resolution_total_ms, stats.playlist_resolution_count);
  const Timing ttfb(stats.ttfb_total_ms, stats.ttfb_samples);
  const Timing download(stats.download_total_ms, stats.downloads);
  json capacity = capacity_object(*engine.upstream_limiter);

  json document = json::object();
  write_stream_stats(stats, document);
  write_timing(document["source_resolution"], source_resolution);
  write_timing(document["playlist_resolution"], playlist_resolution);
  write_segment_timings(document["segment_upstream"], download, ttfb);
  document["capacity"] = {{"upstream", std::move(capacity)}};
  document["providers"] = provider_entries(engine, now);
  return document;
}

boost::asio::awaitable<http::Response> build_stream_metrics(std::shared_ptr<EngineState> engine) {
  const json document = stream_metrics_document(*engine, std::chrono::steady_clock::now());
  http::Response reply =
      http::Response::json(http::Status::ok, document.dump(-1, ' ', false, json::error_handler_t::replace));
  reply.set(http::Field::cache_control, "no-store, max-age=0");
  co_return reply;
}

}  // namespace velto
