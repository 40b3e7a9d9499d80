#include "platform/client/proxy.hpp"

#include "platform/text/weburl.hpp"

#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>

#include <array>
#include <algorithm>
#include <charconv>
#include <vector>

namespace platform::client {

namespace ip = boost::asio::ip;

namespace {

struct SchemeRow {
  std::string_view given;
  std::string_view used;  // the remote-resolving form
  std::uint16_t default_port;
};

constexpr std::array<SchemeRow, 6> kSchemes{{
    {"http", "http", 1080},
    {"https", "https", 443},
    {"socks4a", "socks4a", 1080},
    {"socks4", "socks4a", 1080},
    {"socks5h", "socks5h", 1080},
    {"socks5", "socks5h", 1080},
}};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

std::optional<ip::address> address_of(std::string_view text) {
  boost::system::error_code ec;
  auto address = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return address;
}

std::vector<unsigned char> bytes_of(const ip::address& address) {
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    return {bytes.begin(), bytes.end()};
  }
  const auto bytes = address.to_v6().to_bytes();
  return {bytes.begin(), bytes.end()};
}

// Whether `host` lies in the range "address/bits".
bool in_range(std::string_view range, const ip::address& host) {
  const auto slash = range.find('/');
  const auto base = address_of(range.substr(0, slash));
  unsigned bits = 0;
  const auto digits = range.substr(slash + 1);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
  if (!base || ec != std::errc() || end != digits.data() + digits.size()) return false;
  if (base->is_v4() != host.is_v4()) return false;
  const auto a = bytes_of(*base);
  const auto b = bytes_of(host);
  if (bits > a.size() * 8) return false;
  for (std::size_t i = 0; i < a.size() && bits > 0; ++i) {
    const unsigned take = std::min(bits, 8u);
    const auto mask = static_cast<unsigned char>(0xFF << (8 - take));
    if ((a[i] & mask) != (b[i] & mask)) return false;
    bits -= take;
  }
  return true;
}

bool entry_covers(std::string_view entry, std::string_view host) {
  if (entry == "*") return true;
  const auto address = address_of(host);
  if (entry.find('/') != std::string_view::npos) return address && in_range(entry, *address);
  if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
  if (const auto listed = address_of(entry)) return address && *listed == *address;
  while (entry.starts_with('.')) entry.remove_prefix(1);
  while (entry.ends_with('.')) entry.remove_suffix(1);
  if (entry.empty() || address) return false;
  const std::string name = lower_text(entry);
  return host == name || (host.size() > name.size() && host.ends_with(name) && host[host.size() - name.size() - 1] == '.');
}

}  // namespace

std::optional<ProxyHop> parse_proxy(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string scheme = "http";
  std::string_view rest = text;
  if (const auto mark = text.find("://"); mark != std::string_view::npos) {
    scheme = lower_text(text.substr(0, mark));
    rest = text.substr(mark + 3);
  }
  const auto row = std::ranges::find(kSchemes, std::string_view(scheme), &SchemeRow::given);
  if (row == kSchemes.end()) return std::nullopt;
  // Read as an http address whatever the scheme: the authority's grammar is
  // the same, and http's host rules are the ones a proxy's name follows.
  auto url = platform::weburl::parse(fmt::format("http://{}", rest));
  if (!url || !url->has_host() || url->hostname().empty()) return std::nullopt;
  const bool is_address =
      url->host_kind() == platform::weburl::HostKind::ipv4 || url->host_kind() == platform::weburl::HostKind::ipv6;
  ProxyHop hop{.host = std::string(url->hostname()),
               .port = url->port().value_or(row->default_port),
               .host_is_address = is_address};
  std::string userinfo;
  if (!url->username().empty() || url->password()) {
    userinfo = fmt::format("{}{}{}@", url->username(), url->password() ? ":" : "", url->password().value_or(""));
  }
  const bool ipv6 = url->host_kind() == platform::weburl::HostKind::ipv6;
  hop.url = fmt::format("{}://{}{}{}{}:{}", row->used, userinfo, ipv6 ? "[" : "", hop.host, ipv6 ? "]" : "", hop.port);
  return hop;
}

bool bypasses_proxy(std::string_view no_proxy, std::string_view host) {
  std::size_t at = 0;
  while (at < no_proxy.size()) {
    const auto end = no_proxy.find_first_of(", \t", at);
    const auto entry = no_proxy.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (!entry.empty() && entry_covers(entry, host)) return true;
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return false;
}

std::optional<ProxyHop> proxy_for(const ProxySettings& settings, std::string_view scheme, std::string_view host) {
  const std::string& proxy = scheme == "https" ? settings.https : settings.http;
  if (proxy.empty() || bypasses_proxy(settings.no_proxy, host)) return std::nullopt;
  return parse_proxy(proxy);
}

}  // namespace platform::client
