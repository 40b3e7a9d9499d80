#include "portun/src/orvo/upstream/jikan_record.hpp"

#include <fmt/format.h>

#include "portun/src/orvo/records/json_values.hpp"
#include "portun/src/orvo/upstream/jikan_client.hpp"

namespace orvo {

namespace asio = boost::asio;

namespace {

bool names_anime(const nlohmann::json& document, std::uint64_t mal_id) {
  const auto id = json_integer(member(member(document, "data"), "mal_id"));
  return id && *id >= 0 && static_cast<std::uint64_t>(*id) == mal_id;
}

}  // namespace

asio::awaitable<std::expected<nlohmann::json, UpstreamError>> fetch_jikan_anime(UpstreamClient& upstream,
                                                                                std::uint64_t mal_id) {
  co_return co_await upstream.jikan_records.get_or_load(
      mal_id, [&]() -> asio::awaitable<std::expected<nlohmann::json, UpstreamError>> {
        auto document = co_await jikan_get(upstream, fmt::format("/anime/{}/full", mal_id));
        if (!document) co_return std::unexpected(document.error());
        if (!names_anime(*document, mal_id)) co_return std::unexpected(upstream_error(UpstreamErrorKind::mismatch));
        co_return std::move(*document);
      });
}

}  // namespace orvo
