#include "velto/src/layers/admission/client_address.hpp"

#include <algorithm>
#include <array>

#include "platform/text/trim.hpp"

namespace velto {

namespace http = platform::http;

// A bare IPv4 or IPv6 address: no port, no brackets, no prefix length, no zone.
std::optional<IpAddress> parse_ip(std::string_view text) {
  if (text.empty() || text.find_first_of("%[]/") != std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return address;
}

bool contains(const std::vector<IpAddress>& list, const IpAddress& address) {
  return std::ranges::find(list, address) != list.end();
}

std::vector<IpAddress> parse_trusted_proxies(std::string_view list) {
  std::vector<IpAddress> out;
  for (std::string_view rest = list;;) {
    const auto comma = rest.find(',');
    if (auto address = parse_ip(platform::text::trim_white_space(rest.substr(0, comma)))) out.push_back(*address);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

IpAddress resolve_client_addr(const std::vector<IpAddress>& trusted, const IpAddress& peer,
                              const http::Request& request) {
  if (trusted.empty() || !contains(trusted, peer)) return peer;
  auto forwarded = request.header("x-forwarded-for");
  if (!forwarded || !platform::text::is_visible_ascii_or_tab(*forwarded)) return peer;
  // Right to left: each trusted hop vouches for the address before it; the
  // first address that is not a trusted proxy is the client.
  IpAddress current = peer;
  for (std::string_view rest = *forwarded;;) {
    if (!contains(trusted, current)) return current;
    const auto comma = rest.rfind(',');
    const auto item = comma == std::string_view::npos ? rest : rest.substr(comma + 1);
    auto address = parse_ip(platform::text::trim_white_space(item));
    if (!address) return peer;
    current = *address;
    if (comma == std::string_view::npos) return current;
    rest = rest.substr(0, comma);
  }
}

}  // namespace velto
