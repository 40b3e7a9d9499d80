#include "velto/src/upstream/clients.hpp"

#include "platform/outbound/target_policy.hpp"
#include "platform/text/weburl.hpp"

#include <algorithm>

namespace velto::upstream {
namespace {

bool was_secure(const std::string& address) {
  auto url = platform::weburl::parse(address);
  return url && url->scheme() == "https";
}

}  // namespace

client::Options upstream_client_builder(std::uint64_t pool_idle_timeout_secs,
                                        const OutboundNetwork& network,
                                        const ClientConstants& constants) {
  client::Options options;
  options.use_environment_proxy = false;
  options.user_agent = std::string(kBrowserUserAgent);
  options.default_headers.set("accept", "*/*");
  options.connect_timeout = constants.connect_timeout;
  options.pool_idle_timeout = std::chrono::seconds(pool_idle_timeout_secs);
  options.tcp_keepalive_idle = constants.tcp_keepalive_idle;
  options.tcp_nodelay = true;
  options.http2 = true;
  options.decode = true;
  network.apply(options);
  return options;
}

std::expected<void, std::string> check_upstream_redirect(const client::RedirectAttempt& attempt,
                                                         const ClientConstants& constants) {
  if (attempt.previous.size() >= constants.max_addresses_in_chain) {
    return std::unexpected(std::string(kTooManyRedirects));
  }
  auto next = platform::weburl::parse(attempt.next);
  if (!next || platform::outbound::check_target_url(*next)) {
    return std::unexpected(std::string(kRedirectNotAllowed));
  }
  if (next->scheme() == "http" && std::ranges::any_of(attempt.previous, was_secure)) {
    return std::unexpected(std::string(kRedirectDowngrade));
  }
  return {};
}

client::Result<client::Client> media_client(const std::vector<boost::asio::any_io_executor>& loops,
                                            std::uint64_t pool_idle_timeout_secs,
                                            std::size_t idle_per_host,
                                            const OutboundNetwork& network,
                                            const ClientConstants& constants) {
  auto options = upstream_client_builder(pool_idle_timeout_secs, network, constants);
  options.redirect_policy = [constants](const client::RedirectAttempt& attempt) {
    return check_upstream_redirect(attempt, constants);
  };
  // The policy decides on the hop count, with its own message; the client's
  // own limit only stands behind it.
  options.max_redirects = constants.max_addresses_in_chain + 1;
  options.read_timeout = constants.media_read_timeout;
  // curl keeps one connection cache per client, not per host: sized so each
  // of a handful of hosts can keep its share.
  options.max_idle_connections = idle_per_host * 4;
  return client::Client::create(loops, std::move(options));
}

client::Result<client::Client> api_client(boost::asio::any_io_executor executor,
                                          std::uint64_t pool_idle_timeout_secs,
                                          const OutboundNetwork& network,
                                          const ClientConstants& constants) {
  auto options = upstream_client_builder(pool_idle_timeout_secs, network, constants);
  options.redirect_policy = nullptr;  // a 3xx answer reaches the caller as it is
  options.total_timeout = constants.api_total_timeout;
  return client::Client::create(std::move(executor), std::move(options));
}

}  // namespace velto::upstream
