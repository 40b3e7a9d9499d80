#include "portun/src/orvo/upstream/metadata_client.hpp"

#include <boost/asio/ip/address.hpp>

#include <initializer_list>
#include <memory>

#include "platform/outbound/safe_dns.hpp"
#include "platform/text/weburl.hpp"

namespace orvo {

namespace asio = boost::asio;
namespace client = platform::client;
namespace outbound = platform::outbound;

namespace {

std::string first_set(const platform::env::Lookup& environment, std::initializer_list<std::string_view> names) {
  for (const auto name : names) {
    if (auto value = environment(name); value && !value->empty()) return std::move(*value);
  }
  return {};
}

// The names the service resolved, and the threads that look them up.
struct SystemNames {
  outbound::DnsCache cache{outbound::dns_cache_options()};
  outbound::LookupPool lookups{2};
  // Held here because the loader's frame keeps a reference to it.
  outbound::AddressJudge any_address = [](const asio::ip::address&) { return true; };
};

// Names through the system's lookups, kept and shared like the engine's but
// with no judgement of what an address may be; addresses as they are.
asio::awaitable<platform::Result<std::vector<asio::ip::address>>> resolve_by_system(
    std::shared_ptr<SystemNames> names, std::string host) {
  boost::system::error_code ec;
  const auto literal = asio::ip::make_address(host, ec);
  if (!ec) co_return std::vector<asio::ip::address>{literal};
  const auto lookup = names->lookups.lookup();
  auto found = co_await names->cache.try_get_with(
      host, [&] { return outbound::lookup_public_addrs(host, lookup, names->any_address); });
  if (!found) co_return platform::fail(platform::Errc::not_found, std::string(outbound::kLookupFailed));
  co_return **found;
}

client::Resolver system_resolver() {
  return [names = std::make_shared<SystemNames>()](std::string host) {
    return resolve_by_system(names, std::move(host));
  };
}

}  // namespace

client::ProxySettings read_proxy_settings(const platform::env::Lookup& environment) {
  return {.https = first_set(environment, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}),
          .http = first_set(environment, {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}),
          .no_proxy = first_set(environment, {"no_proxy", "NO_PROXY"})};
}

client::Options metadata_client_options(client::ProxySettings proxy) {
  client::Options options;
  options.connect_timeout = std::chrono::seconds(10);
  options.pool_idle_timeout = std::chrono::seconds(120);
  options.tcp_keepalive_idle = std::chrono::seconds(60);
  options.tcp_nodelay = true;
  options.use_environment_proxy = false;
  options.proxy = std::move(proxy);
  options.decode = true;
  options.redirect_policy = check_metadata_redirect;
  options.max_redirects = 10;
  return options;
}

std::expected<void, std::string> check_metadata_redirect(const client::RedirectAttempt& attempt) {
  // https stays https: a redirect never downgrades what the configuration named.
  auto next = platform::weburl::parse(attempt.next);
  if (!next || next->scheme() != "https") return std::unexpected(std::string(kRedirectRefused));
  return {};
}

client::Result<client::Client> metadata_client(asio::any_io_executor executor, const outbound::OutboundNetwork& network,
                                               client::ProxySettings proxy) {
  auto options = metadata_client_options(std::move(proxy));
  network.apply(options);
  return client::Client::create(std::move(executor), std::move(options));
}

ClientFactory production_client_factory() {
  return [](asio::any_io_executor executor, const client::ProxySettings& proxy) -> client::Result<client::Client> {
    auto options = metadata_client_options(proxy);
    options.resolver = system_resolver();
    return client::Client::create(std::move(executor), std::move(options));
  };
}

}  // namespace orvo
