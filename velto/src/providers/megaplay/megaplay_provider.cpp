#include "velto/src/providers/megaplay/megaplay_provider.hpp"

#include "platform/text/json.hpp"
#include "platform/text/percent.hpp"
#include "velto/src/providers/megaplay/megaplay_page.hpp"
#include "velto/src/sources/skip_times.hpp"
#include "velto/src/sources/subtitle_tracks.hpp"
#include "velto/src/upstream/body_reader.hpp"

#include <nlohmann/json.hpp>

namespace velto::megaplay {

namespace {

namespace asio = boost::asio;
namespace client = platform::client;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr std::uint64_t kBodyLimit = 2 * 1024 * 1024;

// Why a step gave nothing: a failure (it marks the call) or a plain miss.
enum class Miss { failed, passed_over };
template <typename T>
using Step = std::expected<T, Miss>;

// One GET; the body of a 2xx reply, else a miss.
asio::awaitable<Step<upstream::SharedBody>> fetch_text(const ProviderContext& context, std::string url,
                                                       Headers headers) {
  auto recipe = [&]() -> std::optional<client::Request> {
    client::Request request("GET", url);
    for (const auto& [name, value] : headers) request.headers.add(name, value);
    return request;
  };
  auto response = co_await upstream::send_upstream(context.access, recipe,
                                                   {.timeout = context.constants.fetch_timeout});
  if (!response) co_return std::unexpected(Miss::failed);
  // The site's own outage (5xx, 429, any other status) is a failure the
  // player may retry.
  if (upstream::says_absent(response->status)) co_return std::unexpected(Miss::passed_over);
  if (response->status < 200 || response->status > 299) co_return std::unexpected(Miss::failed);
  auto body = co_await upstream::read_upstream_body(std::move(*response), kBodyLimit);
  if (!body) co_return std::unexpected(Miss::failed);
  co_return std::move(*body);
}

// Built outside the coroutines (COMPILER_HAZARDS.md, 3).
Headers sources_headers(const std::string& site, const std::string& page) {
  return {{"accept", "application/json, text/plain, */*"},
          {"referer", page},
          {"origin", site},
          {"x-requested-with", "XMLHttpRequest"}};
}

Headers page_headers(const std::string& site) {
  return {{"accept", "text/html,application/xhtml+xml"},
          {"referer", site + "/api"},
          {"sec-fetch-dest", "iframe"},
          {"sec-fetch-mode", "navigate"},
          {"sec-fetch-site", "same-origin"}};
}

struct Page {
  std::string address;
  std::string id;
  std::optional<std::string> language;
};

asio::awaitable<Step<ResolvedSource>> try_sources(const ProviderContext& context, const std::string& site,
                                                  const Page& page, std::string sources_url) {
  NALVO_CO_TRY(body, co_await fetch_text(context, std::move(sources_url), sources_headers(site, page.address)));
  auto reply = platform::json::parse_outside(*body);
  if (!reply) co_return std::unexpected(Miss::failed);
  auto master = find_hls_file_url(*reply);
  if (!master) co_return std::unexpected(Miss::passed_over);
  // A master that failed its check lately is passed over as it failed: an
  // outage stays one.
  if (auto failed = context.fetch.unready_master_cache.get(*master)) {
    co_return std::unexpected(*failed == StreamErrorKind::NotFound ? Miss::passed_over : Miss::failed);
  }
  ResolvedSource source;
  source.provider = StreamProvider::Megaplay;
  source.url = std::move(*master);
  source.tracks = parse_subtitle_tracks(*reply);
  source.details = parse_skip_times(*reply);
  source.candidate_key = page.id;
  source.language = page.language;
  co_return source;
}

asio::awaitable<Step<Page>> read_embed_page(const ProviderContext& context, const std::string& site,
                                            const StreamRequest& request, std::string address) {
  NALVO_CO_TRY(body, co_await fetch_text(context, address, page_headers(site)));
  const std::string& text = *body;
  if (!platform::text::is_valid_utf8(text)) co_return std::unexpected(Miss::failed);
  auto id = find_data_id(text);
  if (!id) id = find_data_realid(text);
  if (!id) co_return std::unexpected(Miss::passed_over);
  auto language = find_player_settings_type(text);
  if (language && *language != request.language) co_return std::unexpected(Miss::passed_over);
  co_return Page{std::move(address), std::move(*id), std::move(language)};
}

}  // namespace

asio::awaitable<Result<ResolvedSource>> resolve_megaplay(const ProviderContext& context,
                                                         const StreamRequest& request, StreamProvider) {
  const auto& configured = context.endpoints.get(upstream::Endpoint::MegaplaySite);
  if (!configured) co_return std::unexpected(StreamErrorKind::NotFound);
  const std::string site = configured->origin();
  bool failed = false;
  // No `continue` in these loops (COMPILER_HAZARDS.md, 4).
  for (auto& address : megaplay_embed_urls(site, request)) {
    auto page = co_await read_embed_page(context, site, request, std::move(address));
    if (!page) failed = failed || page.error() == Miss::failed;
    for (auto& sources_url : page ? megaplay_sources_url(site, page->id) : std::vector<std::string>{}) {
      auto source = co_await try_sources(context, site, *page, std::move(sources_url));
      if (source) co_return std::move(*source);
      failed = failed || source.error() == Miss::failed;
    }
  }
  co_return std::unexpected(failed ? StreamErrorKind::Upstream : StreamErrorKind::NotFound);
}

}  // namespace velto::megaplay
