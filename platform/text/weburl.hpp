// Web addresses as browsers read them. Outside addresses reach the engine from
// pages, playlists and redirect headers, and a browser-like reading is what
// makes a security check on them mean the same thing as the connection that
// follows: the host is lower-cased, numeric IPv4 forms ("2130706433",
// "0x7f.1", "127.1", "0177.0.0.1") become the address they denote, default
// ports are dropped and relative references resolve the way a page's would.
//
// Boost.URL supplies the grammar pieces (IPv6 literals, percent-encoding); the
// browser-specific steps sit here. Only the web schemes get the browser's
// special treatment; any other scheme is kept as written so that a policy can
// name and refuse it.
#pragma once

#include "platform/base/error.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace platform::weburl {

enum class HostKind : std::uint8_t {
  none,    // no authority at all ("mailto:x", "file:///p")
  domain,  // a name, lower-cased, trailing dots kept
  ipv4,
  ipv6,
  opaque,  // the host of a scheme without browser rules, as written
};

using Ipv4 = std::array<std::uint8_t, 4>;
using Ipv6 = std::array<std::uint8_t, 16>;

class Url {
 public:
  // The whole address, serialised.
  const std::string& href() const { return href_; }

  // Lower case, without the ':'.
  std::string_view scheme() const { return scheme_; }
  std::string_view username() const { return username_; }
  // Present only when not empty: "user:@host" has no password, as in browsers.
  std::optional<std::string_view> password() const;

  HostKind host_kind() const { return host_kind_; }
  bool has_host() const { return host_kind_ != HostKind::none; }
  // The serialised host: a domain, a dotted IPv4, or an IPv6 in brackets.
  // Empty when there is no host.
  std::string_view host() const { return host_; }
  // The host without brackets, as a name resolver or a socket wants it.
  std::string_view hostname() const;
  std::optional<Ipv4> ipv4() const;
  std::optional<Ipv6> ipv6() const;

  // Only a port that differs from the scheme's default: browsers drop the
  // default, so "https://a:443/" and "https://a/" are the same address.
  std::optional<std::uint16_t> port() const { return port_; }
  // The explicit port, else the scheme's default (none for unknown schemes).
  std::optional<std::uint16_t> port_or_default() const;

  // Percent-encoded path, starting with '/' for the web schemes.
  std::string_view path() const { return path_; }
  // Without the '?' / '#'; none when absent, empty when present but empty.
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;

  // "scheme://host[:port]" for the web schemes; empty otherwise.
  std::string origin() const;
  // The address without its fragment.
  std::string without_fragment() const;

  bool is_special() const { return special_; }

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class Parser;
  void serialise();

  std::string href_;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::string host_;
  HostKind host_kind_ = HostKind::none;
  std::variant<std::monostate, Ipv4, Ipv6> address_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  bool special_ = false;
  bool opaque_path_ = false;  // "mailto:x": no authority, no '/'-path
  bool authority_ = false;    // written with "//", even when the host is empty
};

// Parses an absolute address. Fails with Errc::invalid and a short reason.
Result<Url> parse(std::string_view input);
// Parses `input` relative to `base` (a page's or a playlist's own address).
Result<Url> parse(std::string_view input, const Url& base);

// True for the schemes with browser rules: http, https, ws, wss, ftp.
bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The browser's reading of a host text ("0x7f.1" -> 127.0.0.1). Exposed for
// callers that judge hosts they did not get from a whole address.
struct ParsedHost {
  HostKind kind;
  std::string text;  // serialised form
  std::variant<std::monostate, Ipv4, Ipv6> address;
};
Result<ParsedHost> parse_host(std::string_view input);

std::string serialise_ipv4(const Ipv4& address);
// Compressed form without brackets, IPv4-mapped addresses in hex like browsers.
std::string serialise_ipv6(const Ipv6& address);

// An outside id can become a path segment only when it is not empty and not
// "." or "..": those would name another resource once resolved.
bool is_usable_path_id(std::string_view id);

// One path segment of an outside id: every byte outside the unreserved set
// (letters, digits, '-', '.', '_', '~') is percent-encoded, so an id can never
// add a segment, a query or a fragment.
std::string encode_path_segment(std::string_view segment);

// application/x-www-form-urlencoded, as browsers write it: space as '+',
// letters, digits and "*-._" kept, every other byte percent-encoded. Input that
// is not UTF-8 has each bad sequence replaced by U+FFFD first.
std::string form_encode(std::string_view text);
// Writes "k=v&k2=v2".
std::string form_encode_pairs(
    std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);
// Reading the same format: '+' is a space, %XX is decoded, and bad UTF-8 in
// the result is replaced by U+FFFD.
std::string form_decode(std::string_view text);

// Replaces every ill-formed UTF-8 sequence by U+FFFD (maximal subparts, as
// browsers and ICU do).
std::string to_valid_utf8(std::string_view bytes);

}  // namespace platform::weburl
