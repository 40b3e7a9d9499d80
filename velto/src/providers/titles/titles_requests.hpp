// The titles service's request layer: where it lives (the endpoints table),
// the query that names a title and an episode, its request addresses, and the
// one GET every titles request goes through.
#pragma once

#include "platform/text/weburl.hpp"
#include "velto/src/providers/provider_context.hpp"
#include "velto/src/sources/title_key.hpp"
#include "velto/src/upstream/endpoints.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto::titles {

// The largest titles reply read.
inline constexpr std::uint64_t kTitlesBodyLimit = 2 * 1024 * 1024;

struct TitlesService {
  platform::weburl::Url base;         // relative reply addresses resolve against it
  std::string base_text;              // without a trailing '/'
  std::optional<std::string> site;    // the site the requests are made for: "https://host"

  // None while the titles service is not configured.
  static std::optional<TitlesService> from(const upstream::Endpoints& endpoints);
};

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// "type" and "id"; a show adds "season" and "episode".
QueryPairs titles_query_pairs(const TitleKey& title, std::int32_t episode);

// The base and `path` joined, with `pairs` form-encoded onto its query; empty
// when the joined text is no address (a GET of it fails as Invalid).
std::string titles_api_url(const TitlesService& service, std::string_view path, const QueryPairs& pairs);

// One GET with the site's "referer" and "origin": NotFound for a 404 and
// Upstream for any other status outside 2xx but 429 (body unread), the body
// reader's kind for 429 or an oversize body, Upstream for a body that is not
// one JSON text. Any JSON value is a success; its "success" is the caller's.
boost::asio::awaitable<Result<nlohmann::json>> titles_get_json(const ProviderContext& context,
                                                               const TitlesService& service, std::string url);

}  // namespace velto::titles
