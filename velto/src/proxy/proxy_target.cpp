#include "velto/src/proxy/proxy_target.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include "platform/outbound/target_policy.hpp"
#include "platform/text/percent.hpp"
#include "platform/text/trim.hpp"
#include "velto/src/errors/error_replies.hpp"

namespace velto {

namespace http = platform::http;

namespace {

// Standard base64 with its padding; the unused low bits of the last symbol
// must be zero, so every key has exactly one form.
std::optional<std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  auto value_of = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::size_t padding = 0;
    if (last) padding = (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=');
    std::array<int, 4> v{};
    for (std::size_t k = 0; k < 4 - padding; ++k) {
      v[k] = value_of(text[i + k]);
      if (v[k] < 0) return std::nullopt;
    }
    if (padding == 1 && (v[2] & 0x03) != 0) return std::nullopt;
    if (padding == 2 && (v[1] & 0x0f) != 0) return std::nullopt;
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>(n >> 16));
    if (padding < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (padding < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The host exactly as the address writes it, before any URL parser decodes or
// normalises it: "%2E" or a full-width dot would otherwise turn into an
// allowed name after the allow-list could see them.
bool plain_host_text(std::string_view address) {
  auto rest = address.substr(address.find(':') + 1);
  // The parser skips every '/' and '\' after the scheme, so this reading must
  // too: "https:///graph%71l.anilist.co/" names the host "graph%71l.anilist.co".
  rest.remove_prefix(std::min(rest.find_first_not_of("/\\"), rest.size()));
  rest = rest.substr(0, rest.find_first_of("/?#\\"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    return std::ranges::all_of(rest.substr(1, close - 1), [](char c) {
      return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    });
  }
  rest = rest.substr(0, rest.find(':'));
  return !rest.empty() && std::ranges::all_of(rest, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
  });
}

ProxyRefusal invalid_key() { return {http::Status::bad_request, "invalid proxy key"}; }

}  // namespace

std::optional<std::string> decode_proxy_key(std::string_view key) {
  std::string standard(key);
  for (auto& c : standard) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (standard.size() % 4 != 0) standard.push_back('=');
  auto bytes = base64_decode_strict(standard);
  if (!bytes) return std::nullopt;
  for (std::size_t i = 0; i < bytes->size(); ++i) {
    (*bytes)[i] = static_cast<char>((*bytes)[i] ^ kProxyKeyScramble[i % kProxyKeyScramble.size()]);
  }
  if (!platform::text::is_valid_utf8(*bytes)) return std::nullopt;
  auto text = platform::text::percent_decode(*bytes);
  if (text.empty() || !platform::text::is_valid_utf8(text)) return std::nullopt;
  if (!text.starts_with("http://") && !text.starts_with("https://")) return std::nullopt;
  return text;
}

std::vector<std::string> parse_allowlist(std::string_view text) {
  std::vector<std::string> hosts;
  std::size_t at = 0;
  while (at <= text.size()) {
    const auto comma = text.find(',', at);
    const auto piece = platform::text::trim_white_space(
        text.substr(at, comma == std::string_view::npos ? comma : comma - at));
    if (!piece.empty()) hosts.push_back(ascii_lower(piece));
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return hosts;
}

namespace {

// Adds the configured endpoint's host unless an entry already admits it.
void add_endpoint_host(std::vector<std::string>& hosts, const upstream::Endpoints& endpoints,
                       upstream::Endpoint endpoint) {
  auto host = endpoints.host(endpoint);
  if (!host) return;
  auto lower = ascii_lower(*host);
  const bool covered = std::ranges::any_of(
      hosts, [&](const std::string& entry) { return host_on_domain(lower, entry); });
  if (!covered) hosts.push_back(std::move(lower));
}

}  // namespace

std::vector<std::string> default_allowlist(const upstream::Endpoints& endpoints) {
  std::vector<std::string> hosts{std::string(kAnilistDomain), std::string(kKitsuApiDomain),
                                 std::string(kKitsuSecondDomain)};
  add_endpoint_host(hosts, endpoints, upstream::Endpoint::AnikotoApi);
  add_endpoint_host(hosts, endpoints, upstream::Endpoint::AnikotoSite);
  add_endpoint_host(hosts, endpoints, upstream::Endpoint::TmdbImages);
  // A user who points AniList or Kitsu elsewhere still reaches them.
  add_endpoint_host(hosts, endpoints, upstream::Endpoint::AnilistGraphql);
  add_endpoint_host(hosts, endpoints, upstream::Endpoint::KitsuApi);
  return hosts;
}

std::vector<std::string> kitsu_api_domains(const upstream::Endpoints& endpoints) {
  std::vector<std::string> domains{std::string(kKitsuApiDomain), std::string(kKitsuSecondDomain)};
  add_endpoint_host(domains, endpoints, upstream::Endpoint::KitsuApi);
  return domains;
}

ProxyHostAllowlist ProxyHostAllowlist::from_environment(const platform::env::Lookup& env,
                                                        const upstream::Endpoints& endpoints) {
  auto value = env("VELTO_PROXY_HOSTS");
  if (value && platform::text::is_valid_utf8(*value)) return ProxyHostAllowlist(parse_allowlist(*value));
  return ProxyHostAllowlist(default_allowlist(endpoints));
}

bool host_on_domain(std::string_view host, std::string_view domain) {
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

bool ProxyHostAllowlist::allows(const platform::weburl::Url& url) const {
  if (!url.has_host()) return false;
  const auto host = ascii_lower(url.host());
  return std::ranges::any_of(hosts_, [&](const std::string& entry) { return host_on_domain(host, entry); });
}

std::expected<platform::weburl::Url, ProxyRefusal> check_proxy_target(
    std::string_view key, const ProxyHostAllowlist& allowlist) {
  while (key.starts_with('/')) key.remove_prefix(1);
  while (key.ends_with('/')) key.remove_suffix(1);
  if (key.find('/') != std::string_view::npos) return std::unexpected(invalid_key());
  auto text = decode_proxy_key(key);
  if (!text) return std::unexpected(invalid_key());
  auto url = platform::weburl::parse(*text);
  if (!url || (url->scheme() != "http" && url->scheme() != "https")) {
    return std::unexpected(ProxyRefusal{http::Status::bad_request, "invalid target URL"});
  }
  if (!plain_host_text(*text) || !allowlist.allows(*url)) {
    return std::unexpected(ProxyRefusal{http::Status::forbidden, "target host is not allowed"});
  }
  if (auto refused = platform::outbound::check_target_url(*url)) {
    return std::unexpected(ProxyRefusal{http::Status::forbidden, std::string(*refused)});
  }
  // What the pages receive through these routes is only as sound as the
  // way it travelled: over plain http anyone on the path could change it.
  if (url->scheme() != "https") {
    return std::unexpected(ProxyRefusal{http::Status::forbidden, std::string(kHttpsOnly)});
  }
  return std::move(*url);
}

http::Response proxy_refusal_response(const ProxyRefusal& refusal) {
  return plain_refusal(refusal.status, refusal.message);
}

bool is_cover_content_type(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  auto type = content_type->substr(0, content_type->find(';'));
  type = platform::text::trim_white_space(type);
  for (std::string_view accepted : {"image/jpeg", "image/png", "image/webp", "image/gif", "image/avif"}) {
    if (type == accepted) return true;
  }
  return false;
}

}  // namespace velto
