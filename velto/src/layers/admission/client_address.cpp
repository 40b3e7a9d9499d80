#include "velto/src/layers/admission/client_address.hpp"

#include <algorithm>
#include <array>

namespace velto {

namespace http = platform::http;

namespace {

// The UTF-8 forms of the Unicode White_Space characters, longest first so a
// multi-byte form is never mistaken for a shorter one.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80", "\xC2\x85", "\xC2\xA0",
    "\t", "\n", "\v", "\f", "\r", " ",
};

std::string_view trim_white_space(std::string_view text) {
  for (bool more = true; more && !text.empty();) {
    more = false;
    for (std::string_view space : kWhiteSpace) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        more = true;
        break;
      }
    }
  }
  for (bool more = true; more && !text.empty();) {
    more = false;
    for (std::string_view space : kWhiteSpace) {
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        more = true;
        break;
      }
    }
  }
  return text;
}

// Bytes 0x20 to 0x7E and tab: what a header value may hold to be believed.
bool visible_ascii(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

}  // namespace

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
    if (auto address = parse_ip(trim_white_space(rest.substr(0, comma)))) out.push_back(*address);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

IpAddress resolve_client_addr(const std::vector<IpAddress>& trusted, const IpAddress& peer,
                              const http::Request& request) {
  if (trusted.empty() || !contains(trusted, peer)) return peer;
  auto forwarded = request.header("x-forwarded-for");
  if (!forwarded || !visible_ascii(*forwarded)) return peer;
  // Right to left: each trusted hop vouches for the address before it; the
  // first address that is not a trusted proxy is the client.
  IpAddress current = peer;
  for (std::string_view rest = *forwarded;;) {
    if (!contains(trusted, current)) return current;
    const auto comma = rest.rfind(',');
    const auto item = comma == std::string_view::npos ? rest : rest.substr(comma + 1);
    auto address = parse_ip(trim_white_space(item));
    if (!address) return peer;
    current = *address;
    if (comma == std::string_view::npos) return current;
    rest = rest.substr(0, comma);
  }
}

}  // namespace velto
