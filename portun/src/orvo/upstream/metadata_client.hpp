// The metadata service's outbound client: the platform client with the same
// outbound guard as the engine's (the safe resolver, public addresses only,
// checked again when each socket opens), built once at start-up.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/client/client.hpp"
#include "platform/outbound/outbound_network.hpp"

namespace orvo {

inline constexpr std::string_view kRedirectRefused = "redirect target is not allowed... /\xE1\x90\xA0 - \xCB\x95 -\xE3\x83\x9E";

// Makes the service's client on `executor`; start-up passes one in.
using ClientFactory =
    std::function<platform::client::Result<platform::client::Client>(boost::asio::any_io_executor executor)>;

// Connect timeout 10 s, idle pooled connections closed after 120 s, TCP
// keep-alive after 60 s idle, no-delay, bodies decoded; no user agent,
// default headers, overall time limit or proxy of its own (each request
// brings its own limit and headers); at most ten redirects, each to an https
// address the outbound policy accepts. Without the network part.
platform::client::Options metadata_client_options();

std::expected<void, std::string> check_metadata_redirect(const platform::client::RedirectAttempt& attempt);

// The client with `network`'s resolver, address check and trust.
platform::client::Result<platform::client::Client> metadata_client(boost::asio::any_io_executor executor,
                                                                    const platform::outbound::OutboundNetwork& network);

// The shipped factory: the production network (system lookups on a small
// pool of its own behind the public-address policy, the system's CA store),
// with a name cache of its own that lives as long as the client.
ClientFactory production_client_factory();

}  // namespace orvo
