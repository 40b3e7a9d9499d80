#include "velto/src/providers/framex/movy_stream_reply.hpp"

#include "platform/text/percent.hpp"
#include "platform/text/weburl.hpp"
#include "velto/src/providers/framex/framex_timings.hpp"
#include "velto/src/providers/movy/movy_api.hpp"
#include "velto/src/sources/json_members.hpp"
#include "velto/src/upstream/body_reader.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velto::framex {

namespace {

namespace client = platform::client;

constexpr std::uint64_t kSourcesBodyLimit = 2 * 1024 * 1024;

// Exactly the player site's referer and origin, nothing of this entry's own.
boost::asio::awaitable<Result<client::Response>> ask_sources(const ProviderContext& context, std::string address,
                                                             upstream::FramexServer server) {
  auto recipe = [&context, address = std::move(address), server]() -> std::optional<client::Request> {
    client::Request request("GET", address);
    for (const auto& [name, value] : context.profiles.provider_header_profile(upstream::FramexMovie{server})) {
      request.headers.add(name, value);
    }
    return request;
  };
  const upstream::SendOptions options{.timeout = framex_timings(context.constants).movy_sources};
  co_return co_await upstream::send_upstream(context.access, recipe, options);
}

}  // namespace

std::string_view movy_server_of(upstream::FramexServer server) {
  return server == upstream::FramexServer::Valkyrie1 ? "boise" : "miami";
}

Result<std::string> read_framex_seed(const nlohmann::json& reply) {
  auto seed = json_string_member(reply, "seed");
  if (!seed || seed->size() > kMovySeedMaxBytes) return std::unexpected(StreamErrorKind::Upstream);
  return std::string(*seed);
}

std::string movy_sources_address(std::string_view movy_api, upstream::FramexServer server, std::uint32_t tmdb_id,
                                 std::string_view seed) {
  const std::string id = std::to_string(tmdb_id);
  return fmt::format("{}/{}/sources?{}", movy_api, movy_server_of(server),
                     platform::weburl::form_encode_pairs(
                         {{"mediaType", "movie"}, {"tmdbId", id}, {"enc", "2"}, {"seed", seed}}));
}

boost::asio::awaitable<Result<nlohmann::json>> fetch_movy_stream_reply(const ProviderContext& context,
                                                                       const std::string& movy_api,
                                                                       std::uint32_t tmdb_id,
                                                                       upstream::FramexServer server,
                                                                       const MovyDecipher& decipher) {
  NALVO_CO_TRY(seed_reply,
               co_await fetch_framex_json(context, fmt::format("{}/seed?mediaId={}", movy_api, tmdb_id)));
  NALVO_CO_TRY(seed, read_framex_seed(seed_reply));

  NALVO_CO_TRY(response,
               co_await ask_sources(context, movy_sources_address(movy_api, server, tmdb_id, seed), server));
  if (response.status < 200 || response.status > 299) co_return std::unexpected(StreamErrorKind::Upstream);
  NALVO_CO_TRY(body, co_await upstream::read_upstream_body(std::move(response), kSourcesBodyLimit));
  if (!platform::text::is_valid_utf8(*body)) co_return std::unexpected(StreamErrorKind::Upstream);
  co_return decipher.decipher(*body, seed, tmdb_id);
}

}  // namespace velto::framex
