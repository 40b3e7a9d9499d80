#include "portun/src/orvo/upstream/metadata_client.hpp"

#include <memory>

#include "platform/outbound/target_policy.hpp"
#include "platform/text/weburl.hpp"

namespace orvo {

namespace client = platform::client;
namespace outbound = platform::outbound;

platform::client::Options metadata_client_options() {
  client::Options options;
  options.connect_timeout = std::chrono::seconds(10);
  options.pool_idle_timeout = std::chrono::seconds(120);
  options.tcp_keepalive_idle = std::chrono::seconds(60);
  options.tcp_nodelay = true;
  options.use_environment_proxy = false;
  options.decode = true;
  options.redirect_policy = check_metadata_redirect;
  options.max_redirects = 10;
  return options;
}

std::expected<void, std::string> check_metadata_redirect(const client::RedirectAttempt& attempt) {
  auto next = platform::weburl::parse(attempt.next);
  if (!next || next->scheme() != "https" || outbound::check_target_url(*next)) {
    return std::unexpected(std::string(kRedirectRefused));
  }
  return {};
}

client::Result<client::Client> metadata_client(boost::asio::any_io_executor executor,
                                               const outbound::OutboundNetwork& network) {
  auto options = metadata_client_options();
  network.apply(options);
  return client::Client::create(std::move(executor), std::move(options));
}

namespace {

// The names the service resolved, and the threads that look them up.
struct ProductionNetwork {
  outbound::DnsCache cache{outbound::dns_cache_options()};
  outbound::LookupPool lookups{2};
};

}  // namespace

ClientFactory production_client_factory() {
  auto shared = std::make_shared<ProductionNetwork>();
  return [shared](boost::asio::any_io_executor executor) -> client::Result<client::Client> {
    auto options = metadata_client_options();
    outbound::OutboundNetwork::production(shared->cache, shared->lookups).apply(options);
    // The resolver refers to the cache and the lookup threads: they live as long as it does.
    options.resolver = [shared, resolve = std::move(options.resolver)](std::string host) {
      return resolve(std::move(host));
    };
    return client::Client::create(std::move(executor), std::move(options));
  };
}

}  // namespace orvo
