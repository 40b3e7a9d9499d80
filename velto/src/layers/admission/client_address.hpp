// Who a request comes from: the peer, or, behind trusted proxies, the client
// they forward for.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string_view>
#include <vector>

#include "platform/http/message.hpp"

namespace velto {

using IpAddress = boost::asio::ip::address;

// A bare IPv4 or IPv6 address: no port, no brackets, no prefix length, no zone.
std::optional<IpAddress> parse_ip(std::string_view text);

// The comma-separated list of proxy addresses; items that are not a plain IP
// address (after trimming white space) are dropped.
std::vector<IpAddress> parse_trusted_proxies(std::string_view list);

bool contains(const std::vector<IpAddress>& list, const IpAddress& address);

// The client a request comes from: the peer, or, when the peer is a trusted
// proxy, the address its "x-forwarded-for" names behind the trusted hops.
IpAddress resolve_client_addr(const std::vector<IpAddress>& trusted, const IpAddress& peer,
                              const platform::http::Request& request);

}  // namespace velto
