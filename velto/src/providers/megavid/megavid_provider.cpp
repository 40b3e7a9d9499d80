#include "velto/src/providers/megavid/megavid_provider.hpp"

#include "platform/text/json.hpp"
#include "platform/text/percent.hpp"
#include "velto/src/providers/megavid/megavid_page.hpp"
#include "velto/src/upstream/body_reader.hpp"

#include <nlohmann/json.hpp>

#include <array>

namespace velto::megavid {

namespace {

namespace asio = boost::asio;
namespace client = platform::client;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr std::uint64_t kBodyLimit = 2 * 1024 * 1024;

asio::awaitable<Result<client::Response>> send_get(const ProviderContext& context, const std::string& url,
                                                   const Headers& headers) {
  auto recipe = [&]() -> std::optional<client::Request> {
    client::Request request("GET", url);
    for (const auto& [name, value] : headers) request.headers.add(name, value);
    return request;
  };
  co_return co_await upstream::send_upstream(context.access, recipe,
                                             {.timeout = context.constants.fetch_timeout});
}

// Built outside the coroutines (COMPILER_HAZARDS.md, 3).
Headers source_headers(const std::string& site, const std::string& page) {
  return {{"accept", "application/json"}, {"referer", page}, {"origin", site}};
}

Headers page_headers(const std::string& site) {
  return {{"accept", "text/html"}, {"referer", site + "/"}, {"sec-fetch-dest", "iframe"}};
}

// The first try asks the endpoint as the page names it, the second adds
// "provider=1" to its query.
std::string with_provider_pair(const std::string& address) {
  const auto question = address.find('?');
  if (question == std::string::npos) return address + "?provider=1";
  if (question + 1 == address.size()) return address + "provider=1";
  return address + "&provider=1";
}

// What one source try leaves: the page's outcome when it ends the page (a
// source, or a failure that abandons the page), else the try error it sets.
struct TryOutcome {
  bool ends_page = false;
  Result<ResolvedSource> page = std::unexpected(StreamErrorKind::NotFound);
  std::optional<StreamErrorKind> error;
};

TryOutcome ending(Result<ResolvedSource> page) { return {true, std::move(page), std::nullopt}; }
TryOutcome setting(std::optional<StreamErrorKind> error) { return {false, std::unexpected(StreamErrorKind::NotFound), error}; }

asio::awaitable<TryOutcome> source_try(const ProviderContext& context, const std::string& site,
                                       const StreamRequest& request, const std::string& page_address,
                                       const std::string& address) {
  auto response = co_await send_get(context, address, source_headers(site, page_address));
  if (!response) co_return ending(std::unexpected(response.error()));
  if (response->status == 404) co_return setting(std::nullopt);
  if (response->status < 200 || response->status > 299) co_return setting(StreamErrorKind::Upstream);
  auto body = co_await upstream::read_upstream_body(std::move(*response), kBodyLimit);
  if (!body) co_return ending(std::unexpected(body.error()));
  auto reply = platform::json::parse_outside(**body);
  if (!reply) co_return ending(std::unexpected(StreamErrorKind::Upstream));
  auto source = parse_megavid_source_reply(*reply, site, page_address, request.language);
  if (!source) co_return setting(source.error());
  // A master that failed its check lately is passed over as it failed: an
  // outage stays one.
  if (auto failed = context.fetch.unready_master_cache.get(source->url)) {
    std::optional<StreamErrorKind> outage;
    if (*failed != StreamErrorKind::NotFound) outage = StreamErrorKind::Upstream;
    co_return setting(outage);
  }
  co_return ending(std::move(*source));
}

// The source tries of one page; their error is the page's.
asio::awaitable<Result<ResolvedSource>> try_sources(const ProviderContext& context, const std::string& site,
                                                    const StreamRequest& request, const std::string& page_address,
                                                    const std::string& source_address) {
  // One try after the other; no `continue` here (COMPILER_HAZARDS.md, 4).
  StreamErrorKind try_error = StreamErrorKind::NotFound;
  const std::array<std::string, 2> tries{source_address, with_provider_pair(source_address)};
  for (const std::string& address : tries) {
    auto outcome = co_await source_try(context, site, request, page_address, address);
    if (outcome.ends_page) co_return std::move(outcome.page);
    if (outcome.error) try_error = *outcome.error;
  }
  co_return std::unexpected(try_error);
}

asio::awaitable<Result<ResolvedSource>> try_page(const ProviderContext& context, const std::string& site,
                                                 const StreamRequest& request, const std::string& page_address) {
  NALVO_CO_TRY(response, co_await send_get(context, page_address, page_headers(site)));
  if (response.status == 404) co_return std::unexpected(StreamErrorKind::NotFound);
  if (response.status < 200 || response.status > 299) co_return std::unexpected(StreamErrorKind::Upstream);
  NALVO_CO_TRY(body, co_await upstream::read_upstream_body(std::move(response), kBodyLimit));
  if (!platform::text::is_valid_utf8(*body)) co_return std::unexpected(StreamErrorKind::Upstream);
  auto source_address = extract_player_payload(*body, page_address);
  if (!source_address) co_return std::unexpected(StreamErrorKind::Upstream);
  co_return co_await try_sources(context, site, request, page_address, *source_address);
}

}  // namespace

asio::awaitable<Result<ResolvedSource>> resolve_megavid(const ProviderContext& context,
                                                        const StreamRequest& request, StreamProvider) {
  const auto& configured = context.endpoints.get(upstream::Endpoint::MegavidSite);
  if (!configured) co_return std::unexpected(StreamErrorKind::NotFound);
  const std::string site = configured->origin();
  StreamErrorKind running = StreamErrorKind::NotFound;
  for (const auto& page_address : megavid_embed_urls(site, request)) {
    auto source = co_await try_page(context, site, request, page_address);
    if (source) co_return std::move(*source);
    if (source.error() != StreamErrorKind::NotFound) running = source.error();
  }
  co_return std::unexpected(running);
}

}  // namespace velto::megavid
