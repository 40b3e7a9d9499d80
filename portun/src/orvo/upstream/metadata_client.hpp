// The metadata service's outbound client, built once at start-up. The
// service reaches only the addresses its configuration names, so its client
// has no public-address guard: names go to the system resolver, any address
// may be connected to, and the standard proxy variables (read once into the
// configuration, never by curl) are honoured. The stream engine's clients
// keep their guard and ignore proxies.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/env.hpp"
#include "platform/client/client.hpp"
#include "platform/outbound/outbound_network.hpp"

namespace orvo {

inline constexpr std::string_view kRedirectRefused = "redirect target is not allowed... /\xE1\x90\xA0 - \xCB\x95 -\xE3\x83\x9E";

// The proxies of the environment: for https targets https_proxy, then
// HTTPS_PROXY, then all_proxy, then ALL_PROXY; for http targets http_proxy,
// HTTP_PROXY, all_proxy, ALL_PROXY; hosts reached directly from no_proxy,
// then NO_PROXY. The first one set and not empty counts (the lower-case name
// first, as curl reads them).
platform::client::ProxySettings read_proxy_settings(const platform::env::Lookup& environment);

// Makes the service's client on `executor` with the configuration's proxies;
// start-up passes one in.
using ClientFactory = std::function<platform::client::Result<platform::client::Client>(
    boost::asio::any_io_executor executor, const platform::client::ProxySettings& proxy)>;

// Connect timeout 10 s, idle pooled connections closed after 120 s, TCP
// keep-alive after 60 s idle, no-delay, bodies decoded, `proxy`; no user
// agent, default headers or overall time limit of its own (each request
// brings its own limit and headers); at most ten redirects, each to an https
// address. Without the network part.
platform::client::Options metadata_client_options(platform::client::ProxySettings proxy = {});

std::expected<void, std::string> check_metadata_redirect(const platform::client::RedirectAttempt& attempt);

// The client with `network`'s resolver, address check and trust (tests
// reach their fakes this way).
platform::client::Result<platform::client::Client> metadata_client(boost::asio::any_io_executor executor,
                                                                    const platform::outbound::OutboundNetwork& network,
                                                                    platform::client::ProxySettings proxy = {});

// The shipped factory: the system resolver on a small pool of threads of its
// own, any address, the system's CA store.
ClientFactory production_client_factory();

}  // namespace orvo
