// The targets of the proxy routes: a scrambled key in the path names an
// outside address, and only hosts on the allow-list are served. The scramble
// keeps addresses out of plain sight in paths; it is no access control — the
// allow-list and the target policy are.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/env.hpp"
#include "platform/http/message.hpp"
#include "platform/text/weburl.hpp"
#include "velto/src/upstream/endpoints.hpp"

namespace velto {

// The eight bytes every key is scrambled with; the web interface's encoder
// holds the same text.
inline constexpr std::string_view kProxyKeyScramble = "NalvoKey";

// The target address a key names, or none when it is not a valid key.
std::optional<std::string> decode_proxy_key(std::string_view key);

// Hosts from "VELTO_PROXY_HOSTS" (comma-separated): trimmed, ASCII
// lower-cased, empty pieces dropped.
std::vector<std::string> parse_allowlist(std::string_view text);

// The list without the variable: AniList's domain, Kitsu's two domains, the
// anikoto API host (when configured), the TMDB image host, and the host of a
// configured AniList or Kitsu address outside those domains.
std::vector<std::string> default_allowlist(const upstream::Endpoints& endpoints);

// The domains of Kitsu's JSON:API: its two domains, and the configured Kitsu
// address's host when it lies outside them.
std::vector<std::string> kitsu_api_domains(const upstream::Endpoints& endpoints);

inline constexpr std::string_view kAnilistDomain = "anilist.co";
inline constexpr std::string_view kKitsuApiDomain = "kitsu.io";
inline constexpr std::string_view kKitsuSecondDomain = "kitsu.app";

// `host` is `domain` itself or a name below it ("api.x.net" on "x.net").
bool host_on_domain(std::string_view host, std::string_view domain);

class ProxyHostAllowlist {
 public:
  explicit ProxyHostAllowlist(std::vector<std::string> hosts) : hosts_(std::move(hosts)) {}
  // From "VELTO_PROXY_HOSTS" when it is set (even empty) and valid UTF-8,
  // else the default list.
  static ProxyHostAllowlist from_environment(const platform::env::Lookup& env,
                                             const upstream::Endpoints& endpoints);

  // The host equals an entry or is a subdomain of one.
  bool allows(const platform::weburl::Url& url) const;
  const std::vector<std::string>& hosts() const { return hosts_; }

 private:
  std::vector<std::string> hosts_;
};

struct ProxyRefusal {
  platform::http::Status status;
  std::string message;
};

// The refusal of a target that names another scheme than https.
inline constexpr std::string_view kHttpsOnly = "only https targets are fetched";

// Validates a route's key: its target (an https address on an allowed host),
// or the plain-text refusal.
std::expected<platform::weburl::Url, ProxyRefusal> check_proxy_target(
    std::string_view key, const ProxyHostAllowlist& allowlist);

platform::http::Response proxy_refusal_response(const ProxyRefusal& refusal);

// Images the cover route accepts from upstream.
bool is_cover_content_type(std::optional<std::string_view> content_type);

}  // namespace velto
