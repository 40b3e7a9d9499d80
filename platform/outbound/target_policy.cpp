#include "platform/outbound/target_policy.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string>

namespace platform::outbound {
namespace {

namespace ip = boost::asio::ip;

struct Block4 {
  std::uint32_t base;
  int prefix;
};

constexpr std::uint32_t v4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

// Special-purpose space: this network, private use, shared (carrier-grade
// NAT), loopback, link-local, protocol assignments, documentation, 6to4 relay,
// benchmarking, multicast, and the reserved top block with broadcast.
constexpr std::array<Block4, 15> kNonPublicV4{{
    {v4(0, 0, 0, 0), 8},
    {v4(10, 0, 0, 0), 8},
    {v4(100, 64, 0, 0), 10},
    {v4(127, 0, 0, 0), 8},
    {v4(169, 254, 0, 0), 16},
    {v4(172, 16, 0, 0), 12},
    {v4(192, 0, 0, 0), 24},
    {v4(192, 0, 2, 0), 24},
    {v4(192, 88, 99, 0), 24},
    {v4(192, 168, 0, 0), 16},
    {v4(198, 18, 0, 0), 15},
    {v4(198, 51, 100, 0), 24},
    {v4(203, 0, 113, 0), 24},
    {v4(224, 0, 0, 0), 4},
    {v4(240, 0, 0, 0), 4},
}};

bool in_block(std::uint32_t address, const Block4& block) {
  std::uint32_t mask = block.prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - block.prefix);
  return (address & mask) == block.base;
}

std::array<std::uint16_t, 8> segments_of(const ip::address_v6& address) {
  auto bytes = address.to_bytes();
  std::array<std::uint16_t, 8> s{};
  for (int i = 0; i < 8; ++i) {
    s[i] = static_cast<std::uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  }
  return s;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool port_allowed(std::uint16_t port) { return port == 80 || port == 443 || port >= 1024; }

// Strips every leading '[' and trailing ']' and reads the rest as an address.
std::optional<ip::address> address_literal(std::string_view host) {
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  boost::system::error_code ec;
  auto a4 = ip::make_address_v4(std::string(host), ec);
  if (!ec) return ip::address(a4);
  auto a6 = ip::make_address_v6(std::string(host), ec);
  if (!ec) return ip::address(a6);
  return std::nullopt;
}

}  // namespace

bool is_public_ipv4(const ip::address_v4& address) {
  std::uint32_t value = address.to_uint();
  for (const auto& block : kNonPublicV4) {
    if (in_block(value, block)) return false;
  }
  return true;
}

bool is_public_ipv6(const ip::address_v6& address) {
  auto s = segments_of(address);
  // Only the mapped form is unwrapped: a connection to ::ffff:a.b.c.d is a
  // connection to a.b.c.d. Compatible, NAT64 and 6to4 forms stay IPv6 and
  // fall outside the public space below.
  if (s[0] == 0 && s[1] == 0 && s[2] == 0 && s[3] == 0 && s[4] == 0 && s[5] == 0xffff) {
    return is_public_ipv4(ip::make_address_v4(ip::v4_mapped, address));
  }
  if (address.is_unspecified() || address.is_loopback()) return false;
  if ((s[0] & 0xff00) == 0xff00) return false;  // multicast
  if ((s[0] & 0xfe00) == 0xfc00) return false;  // unique local
  if ((s[0] & 0xffc0) == 0xfe80) return false;  // link-local
  if ((s[0] & 0xe000) != 0x2000) return false;  // outside global unicast
  if (s[0] == 0x2001 && s[1] <= 0x01ff) return false;  // protocol assignments, Teredo
  if (s[0] == 0x2001 && s[1] == 0x0db8) return false;  // documentation
  if (s[0] == 0x2002) return false;                    // 6to4
  if (s[0] == 0x3fff && s[1] <= 0x0fff) return false;  // documentation
  return true;
}

bool is_public_ip(const ip::address& address) {
  return address.is_v4() ? is_public_ipv4(address.to_v4()) : is_public_ipv6(address.to_v6());
}

std::optional<IoError> check_reserved_hostname(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::string name(host);
  for (char& c : name) c = ascii_lower(c);
  bool reserved = name.empty() || name == "localhost" || ends_with(name, ".localhost") ||
                  ends_with(name, ".local") || ends_with(name, ".internal") ||
                  ends_with(name, ".home.arpa");
  if (!reserved) return std::nullopt;
  return IoError{std::make_error_code(std::errc::permission_denied), std::string(kReservedHostname)};
}

std::optional<std::string_view> check_target_url(const platform::weburl::Url& url) {
  if (url.scheme() != "http" && url.scheme() != "https") return kUnsupportedScheme;
  if (!url.username().empty() || url.password()) return kCredentials;
  if (url.port() && !port_allowed(*url.port())) return kPrivilegedPort;
  if (!url.has_host() || url.host().empty()) return kHostMissing;
  if (check_reserved_hostname(url.host())) return kReservedTarget;
  // The parser has already read numeric forms ("2130706433", "0x7f.1") as the
  // addresses they denote, so the literal test sees what a socket would.
  if (auto address = address_literal(url.host()); address && !is_public_ip(*address)) {
    return kNotPublic;
  }
  return std::nullopt;
}

platform::Result<platform::weburl::Url> check_endpoint_value(std::string_view value, EndpointTargets targets) {
  auto url = platform::weburl::parse(value);
  if (!url) return platform::fail(platform::Errc::invalid, "not a valid address");
  if (url->scheme() != "https") return platform::fail(platform::Errc::invalid, "not an https address");
  if (!url->username().empty() || url->password()) {
    return platform::fail(platform::Errc::invalid, "carries credentials");
  }
  if (url->query() || url->fragment()) {
    return platform::fail(platform::Errc::invalid, "a base address has no query or fragment");
  }
  if (targets == EndpointTargets::any) {
    if (!url->has_host() || url->host().empty()) return platform::fail(platform::Errc::invalid, std::string(kHostMissing));
    return url;
  }
  if (auto refusal = check_target_url(*url)) {
    return platform::fail(platform::Errc::invalid, std::string(*refusal));
  }
  return url;
}

std::string endpoint_variable(std::string_view name) { return fmt::format("NALVO_ENDPOINT_{}", name); }

platform::Result<std::optional<platform::weburl::Url>> read_endpoint(const platform::env::Lookup& environment,
                                                                     std::string_view name,
                                                                     std::string_view default_value,
                                                                     EndpointTargets targets) {
  const std::string variable = endpoint_variable(name);
  const std::optional<std::string> value = environment(variable);
  const std::string_view text = value ? std::string_view(*value) : default_value;
  if (text.empty()) return std::optional<platform::weburl::Url>{};
  auto url = check_endpoint_value(text, targets);
  if (!url) {
    return platform::fail(platform::Errc::invalid, fmt::format("{}: {} ({})", variable, url.error().message, text));
  }
  return std::optional<platform::weburl::Url>(std::move(*url));
}

}  // namespace platform::outbound
