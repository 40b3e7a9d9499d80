// Proxies a client's owner names for it. The client never reads the
// environment's proxy variables itself: whoever may use a proxy reads them
// once at start-up into its configuration and hands them over here.
//
// A request that goes through a proxy does not resolve its target: the proxy
// does. The client resolves the proxy's name instead (through the same
// injected resolver) and pins it, so curl still never looks a name up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::client {

struct ProxySettings {
  // The proxy of https targets and of http targets, as proxy variables write
  // them ("proxy.lan:3128", "http://user:pass@proxy:8080", "socks5h://..."),
  // or empty for none.
  std::string https;
  std::string http;
  // Hosts reached directly, as NO_PROXY lists them: "*" for all, names
  // (which cover their subdomains; a leading "." changes nothing),
  // addresses and address ranges ("10.0.0.0/8"), separated by commas or spaces.
  std::string no_proxy;

  friend bool operator==(const ProxySettings&, const ProxySettings&) = default;
};

// One proxy as the client connects to it.
struct ProxyHop {
  std::string url;  // as curl takes it: scheme://[userinfo@]host:port
  std::string host;  // lower-case name, or an address without brackets
  std::uint16_t port = 0;
  bool host_is_address = false;

  friend bool operator==(const ProxyHop&, const ProxyHop&) = default;
};

// A proxy address read as curl reads one: no scheme means http, no port
// means 1080 (443 for https). The schemes are http, https, socks4a and
// socks5h; socks4 and socks5 become socks4a and socks5h, so the proxy, not
// this machine, resolves the target. Nothing for anything else.
std::optional<ProxyHop> parse_proxy(std::string_view text);

// Whether `no_proxy` covers `host` (a lower-case name, or an address without
// brackets).
bool bypasses_proxy(std::string_view no_proxy, std::string_view host);

// The proxy a request to `host` over `scheme` goes through; nothing when the
// settings name none for the scheme, its address is unusable, or `no_proxy`
// covers the host.
std::optional<ProxyHop> proxy_for(const ProxySettings& settings, std::string_view scheme, std::string_view host);

}  // namespace platform::client
