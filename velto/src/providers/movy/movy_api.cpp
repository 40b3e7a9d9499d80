#include "velto/src/providers/movy/movy_api.hpp"

#include "platform/text/json.hpp"
#include "platform/text/percent.hpp"
#include "platform/text/weburl.hpp"
#include "velto/src/providers/movy/media_params.hpp"
#include "platform/sync/waits.hpp"
#include "velto/src/sources/json_members.hpp"
#include "velto/src/upstream/body_reader.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velto {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using std::chrono::milliseconds;

constexpr std::uint64_t kSeedBodyLimit = 4096;
constexpr std::uint64_t kSourcesBodyLimit = 2 * 1024 * 1024;
constexpr milliseconds kLongestSeedLife{25'000};
constexpr std::uint64_t kSeedMarginMs = 5'000;

std::optional<platform::client::Request> movy_get(const upstream::HeaderProfile& profile, std::string url) {
  platform::client::Request request("GET", std::move(url));
  for (const auto& [name, value] : profile) request.headers.add(name, value);
  return request;
}

milliseconds seed_lifetime(const nlohmann::json* ttl) {
  if (ttl == nullptr || !ttl->is_number_integer()) return kLongestSeedLife;
  if (!ttl->is_number_unsigned() && ttl->get<std::int64_t>() < 0) return kLongestSeedLife;
  const auto value = ttl->get<std::uint64_t>();
  const std::uint64_t life = value > kSeedMarginMs ? value - kSeedMarginMs : 0;
  return milliseconds(std::clamp<std::uint64_t>(life, 1, kLongestSeedLife.count()));
}

asio::awaitable<Result<MovySeed>> request_seed(const MovyContext& context, std::string api, std::uint32_t tmdb_id) {
  const auto& provider_context = context.provider_context;
  auto permit = provider_context.movy.permits.try_acquire();
  if (!permit) co_return std::unexpected(StreamErrorKind::Busy);
  auto profile = provider_context.profiles.provider_header_profile(upstream::Movy{});
  const std::string url = api + "/seed?" + platform::weburl::form_encode_pairs({{"mediaId", std::to_string(tmdb_id)}});
  auto recipe = [&] {
    auto request = movy_get(profile, url);
    request->headers.add("cache-control", "no-cache");
    return request;
  };
  const upstream::SendOptions options{.timeout = context.timings.request_deadline};
  NALVO_CO_TRY(response, co_await upstream::send_upstream(provider_context.access, recipe, options));
  if (response.status < 200 || response.status > 299) co_return std::unexpected(StreamErrorKind::Upstream);
  NALVO_CO_TRY(body, co_await upstream::read_upstream_body(std::move(response), kSeedBodyLimit));
  auto reply = platform::json::parse_outside(*body);
  if (!reply) co_return std::unexpected(StreamErrorKind::Upstream);
  co_return read_movy_seed_reply(*reply, std::chrono::steady_clock::now());
}

struct SourcesRequest {
  const MovyContext& context;
  const MovySourcesKey& key;
  std::string api;
  MovyQueryPairs params;

  std::string url(std::string_view seed) const {
    std::string query;
    auto append = [&](std::string_view name, std::string_view value) {
      if (!query.empty()) query += '&';
      query += platform::weburl::form_encode(name);
      query += '=';
      query += platform::weburl::form_encode(value);
    };
    for (const auto& [name, value] : params) append(name, value);
    append("enc", "2");
    append("seed", seed);
    return api + "/" + key.server + "/sources?" + query;
  }

  // One pass: nothing when the seed was refused and another pass may help.
  asio::awaitable<std::optional<Result<SharedJson>>> pass(int number) const {
    const auto& provider_context = context.provider_context;
    auto seed = co_await fetch_movy_seed(context, key.title.tmdb_id);
    if (!seed) co_return std::unexpected(seed.error());
    auto permit = provider_context.movy.permits.try_acquire();
    if (!permit) co_return std::unexpected(StreamErrorKind::Busy);
    auto profile = provider_context.profiles.provider_header_profile(upstream::Movy{});
    auto recipe = [&, address = url(*seed)] { return movy_get(profile, address); };
    NALVO_CO_TRY(response, co_await upstream::send_upstream(provider_context.access, recipe,
                                                            {.timeout = context.timings.request_deadline,
                                                             .per_try_timeout = context.timings.sources_try_limit}));
    if (response.status == 401) {
      if (number > 0) co_return std::unexpected(StreamErrorKind::Upstream);
      provider_context.movy.seeds.remove_if(
          key.title.tmdb_id, [&](const MovySeed& held) { return held.seed == *seed; });
      co_return std::nullopt;
    }
    if (response.status == 404) co_return std::unexpected(StreamErrorKind::NotFound);
    if (response.status < 200 || response.status > 299) co_return std::unexpected(StreamErrorKind::Upstream);
    auto body = co_await (upstream::read_upstream_body(std::move(response), kSourcesBodyLimit) ||
                          platform::sync::sleep_for(context.timings.sources_try_limit));
    if (body.index() == 1) co_return std::unexpected(StreamErrorKind::Upstream);
    auto& text = std::get<0>(body);
    if (!text) co_return std::unexpected(text.error());
    if (!platform::text::is_valid_utf8(**text)) co_return std::unexpected(StreamErrorKind::Upstream);
    NALVO_CO_TRY(document, context.decipher.decipher(**text, *seed, key.title.tmdb_id));
    co_return std::make_shared<const nlohmann::json>(std::move(document));
  }

  asio::awaitable<Result<SharedJson>> run() const {
    for (int number = 0;; ++number) {
      if (auto outcome = co_await pass(number)) co_return std::move(*outcome);
    }
  }
};

}  // namespace

Result<MovySeed> read_movy_seed_reply(const nlohmann::json& reply, std::chrono::steady_clock::time_point now) {
  auto seed = json_string_member(reply, "seed");
  if (!seed || seed->empty() || seed->size() > kMovySeedMaxBytes) return std::unexpected(StreamErrorKind::Upstream);
  return MovySeed{std::string(*seed), now + seed_lifetime(json_member(reply, "ttlMs"))};
}

asio::awaitable<Result<std::string>> fetch_movy_seed(const MovyContext& context, std::uint32_t tmdb_id) {
  auto api = context.base(upstream::Endpoint::MovyApi);
  if (!api) co_return std::unexpected(StreamErrorKind::NotFound);
  auto& cache = context.provider_context.movy.seeds;
  if (auto held = cache.get(tmdb_id)) {
    if (held->expires_at > std::chrono::steady_clock::now()) co_return std::move(held->seed);
    cache.remove(tmdb_id);
  }
  NALVO_CO_TRY(fresh, co_await cache.try_get_with(tmdb_id, [&] { return request_seed(context, *api, tmdb_id); }));
  co_return std::move(fresh.seed);
}

asio::awaitable<Result<SharedJson>> fetch_movy_sources(const MovyContext& context, const MovySourcesKey& key,
                                                       const nlohmann::json& details) {
  auto compute = [&]() -> asio::awaitable<Result<SharedJson>> {
    auto api = context.base(upstream::Endpoint::MovyApi);
    if (!api) co_return std::unexpected(StreamErrorKind::NotFound);
    NALVO_CO_TRY(params, movy_media_params(MovyMedia{key.title, key.episode}, details, key.server));
    SourcesRequest request{context, key, std::move(*api), std::move(params)};
    co_return co_await request.run();
  };
  co_return co_await context.provider_context.movy.sources.try_get_with(key, compute);
}

}  // namespace velto
