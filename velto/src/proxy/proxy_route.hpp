// "/!!/*key": the web interface's calls to outside metadata APIs (AniList,
// Kitsu, anikoto), forwarded to allow-listed hosts only and answered as JSON,
// never cached.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/client/client.hpp"
#include "platform/http/message.hpp"
#include "velto/src/proxy/proxy_target.hpp"

namespace velto {

inline constexpr std::size_t kProxyReplyLimit = 2 * 1024 * 1024;

// Answers one proxied call through `client` (the engine's api_client: no
// redirects, 30 s in all).
boost::asio::awaitable<platform::http::Response> proxy_api_request(
    const platform::client::Client& client, const ProxyHostAllowlist& allowlist,
    const std::vector<std::string>& kitsu_domains, platform::http::Request req);

// The accept value to forward: the page's own when it says something precise,
// else JSON:API for Kitsu and plain JSON for everyone else.
std::string choose_accept(std::optional<std::string_view> page_accept, std::string_view target_host,
                          const std::vector<std::string>& kitsu_domains);

}  // namespace velto
