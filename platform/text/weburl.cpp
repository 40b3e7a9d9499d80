// The address parser: splitting, relative resolution, path normalisation and
// serialisation with the browser's percent-encode sets.
#include "platform/text/weburl.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace platform::weburl {
namespace {

// For the functions that return a Url; the helpers that return Result<void> call fail directly.
Result<Url> bad_url(std::string_view why) {
  return fail(Errc::invalid, fmt::format("invalid address: {}", why));
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Leading and trailing C0 controls and spaces go, tabs and line breaks
// anywhere go: pasted and attribute-borne addresses carry them.
std::string clean_input(std::string_view input) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative, pass the test and
  // be cut off the ends of UTF-8 text.
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// Which bytes must be escaped depends on where the text stands in the address; c0 is the smallest
// set and serves opaque hosts and opaque paths.
enum class EncodeSet { c0, fragment, query, special_query, path, userinfo };

// Every set includes the controls and all bytes from 0x7F up. From query on, the sets path and
// userinfo each add to the one before; fragment stands apart, with the backquote but without '#'.
// '%' is in no set, which is why encoding a text twice changes nothing more.
bool needs_encoding(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c >= 0x7f) return true;
  if (set == EncodeSet::c0) return false;
  bool fragment = c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  if (set == EncodeSet::fragment) return fragment;
  bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  if (set == EncodeSet::query) return query;
  if (set == EncodeSet::special_query) return query || c == '\'';
  bool path = query || c == '?' || c == '`' || c == '{' || c == '}';
  if (set == EncodeSet::path) return path;
  return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

// Existing escapes are kept as they are; only bytes of the set are escaped.
std::string encode(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that each byte gives exactly two hex digits: "é" becomes "%C3%A9".
  for (unsigned char c : text) {
    if (needs_encoding(c, set)) {
      out += fmt::format("%{:02X}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

bool is_single_dot(std::string_view s) {
  return s == "." || s == "%2e" || s == "%2E";
}

bool is_double_dot(std::string_view s) {
  std::string lower(s);
  // Lower-casing first covers each mix of "%2e" and "%2E" with four comparisons.
  std::transform(lower.begin(), lower.end(), lower.begin(), to_lower);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// Appends the segments of `raw` to `segments`, resolving dot segments the way
// browsers do ("%2e" counts as a dot).
void push_path(std::vector<std::string>& segments, std::string_view raw, bool special) {
  // With "a" already in the list, "b/../c" pushes "b", removes it again and pushes "c", leaving a
  // and c. An empty raw text still yields one empty segment, which join_path writes as "/".
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < raw.size() && raw[end] != '/' && !(special && raw[end] == '\\')) ++end;
    std::string_view segment = raw.substr(start, end - start);
    bool last = end >= raw.size();
    if (is_double_dot(segment)) {
      // On an empty list ".." has nothing to remove and is dropped, so a path cannot climb above
      // its root.
      if (!segments.empty()) segments.pop_back();
      // A final dot segment names a directory, and the empty segment keeps its closing slash:
      // "a/b/.." gives "/a/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encode(segment, EncodeSet::path));
    }
    if (last) return;
    start = end + 1;
  }
}

std::string join_path(const std::vector<std::string>& segments) {
  std::string out;
  for (const auto& s : segments) {
    out += '/';
    out += s;
  }
  return out;
}

// The reverse of join_path: "/a/" gives "a" and an empty segment, so dropping the last entry
// leaves the directory. A non-empty path must start with '/', because its first byte is removed
// unread.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> segments;
  if (path.empty()) return segments;
  path.remove_prefix(1);  // the leading '/'
  std::size_t start = 0;
  for (;;) {
    auto slash = path.find('/', start);
    segments.emplace_back(path.substr(start, slash == std::string_view::npos ? path.npos : slash - start));
    if (slash == std::string_view::npos) return segments;
    start = slash + 1;
  }
}

// Where the scheme ends, when `text` starts with one.
std::optional<std::size_t> scheme_end(std::string_view text) {
  // A scheme starts with a letter and runs to the first ':' with no other character in between. So
  // "/a:b" has none, while "localhost:8080" reads as the scheme "localhost".
  if (text.empty() || !is_alpha(text[0])) return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') return i;
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

bool is_slash(char c, bool special) { return c == '/' || (special && c == '\\'); }

}  // namespace

// Compares exactly, so the scheme must already be in lower case; the parser lowers it before
// asking. The same holds for default_port.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<std::string_view> Url::password() const {
  if (password_.empty()) return std::nullopt;
  return std::string_view(password_);
}

std::string_view Url::hostname() const {
  std::string_view h = host_;
  // Relies on an IPv6 host_ being stored with its brackets: "[::1]" gives "::1".
  if (host_kind_ == HostKind::ipv6 && h.size() >= 2) return h.substr(1, h.size() - 2);
  return h;
}

std::optional<Ipv4> Url::ipv4() const {
  if (auto* a = std::get_if<Ipv4>(&address_)) return *a;
  return std::nullopt;
}

std::optional<Ipv6> Url::ipv6() const {
  if (auto* a = std::get_if<Ipv6>(&address_)) return *a;
  return std::nullopt;
}

std::optional<std::uint16_t> Url::port_or_default() const {
  if (port_) return port_;
  return default_port(scheme_);
}

std::optional<std::string_view> Url::query() const {
  // The optional keeps "/p?" (an empty query) apart from "/p" (none), and serialise writes the '?'
  // only for the first.
  if (!query_) return std::nullopt;
  return std::string_view(*query_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_) return std::nullopt;
  return std::string_view(*fragment_);
}

std::string Url::origin() const {
  if (!special_) return {};
  std::string out = scheme_ + "://" + host_;
  if (port_) out += fmt::format(":{}", *port_);
  return out;
}

std::string Url::without_fragment() const {
  if (!fragment_) return href_;
  // Works because serialise writes the fragment last; the extra 1 is its '#'.
  return href_.substr(0, href_.size() - fragment_->size() - 1);
}

// Rebuilds href_ from the parts. It has to run after the last change to a part, since href() and
// operator== look at href_ alone.
void Url::serialise() {
  href_ = scheme_ + ":";
  if (host_kind_ != HostKind::none || (!opaque_path_ && special_) || authority_) {
    href_ += "//";
    if (!username_.empty() || !password_.empty()) {
      href_ += username_;
      if (!password_.empty()) href_ += ":" + password_;
      href_ += "@";
    }
    href_ += host_;
    if (port_) href_ += fmt::format(":{}", *port_);
  }
  href_ += path_;
  if (query_) href_ += "?" + *query_;
  if (fragment_) href_ += "#" + *fragment_;
}

// The browser's parser, reduced to the states these addresses reach.
class Parser {
 public:
  // The entry for both parse functions. Once the input is cleaned, the scheme decides the way:
  // without one the text is resolved against the base, or refused when there is no base.
  static Result<Url> absolute(std::string_view input, const Url* base) {
    std::string text = clean_input(input);
    auto colon = scheme_end(text);
    if (!colon) {
      if (!base) return bad_url("no scheme");
      return relative(text, *base);
    }
    Url url;
    url.scheme_ = text.substr(0, *colon);
    std::transform(url.scheme_.begin(), url.scheme_.end(), url.scheme_.begin(), to_lower);
    url.special_ = is_special_scheme(url.scheme_);
    std::string_view rest = std::string_view(text).substr(*colon + 1);
    if (url.special_) {
      // "http:path" against an http page is relative, as in browsers.
      if (base && base->scheme_ == url.scheme_ && (rest.empty() || !is_slash(rest[0], true))) {
        return relative(rest, *base);
      }
      while (!rest.empty() && is_slash(rest[0], true)) rest.remove_prefix(1);
      return with_authority(std::move(url), rest);
    }
    if (rest.starts_with("//")) return with_authority(std::move(url), rest.substr(2));
    return without_authority(std::move(url), rest);
  }

 private:
  // Splits "rest" into the part before '?'/'#', the query and the fragment.
  static std::string_view take_query_and_fragment(Url& url, std::string_view rest) {
    // The fragment is cut first because a '?' after '#' belongs to it: "p#a?b" has the fragment
    // "a?b" and no query.
    auto hash = rest.find('#');
    if (hash != std::string_view::npos) {
      url.fragment_ = encode(rest.substr(hash + 1), EncodeSet::fragment);
      rest = rest.substr(0, hash);
    } else {
      url.fragment_.reset();
    }
    auto question = rest.find('?');
    if (question != std::string_view::npos) {
      url.query_ = encode(rest.substr(question + 1),
                          url.special_ ? EncodeSet::special_query : EncodeSet::query);
      rest = rest.substr(0, question);
    } else {
      url.query_.reset();
    }
    return rest;
  }

  // Expects rest to begin at the user info or host, with the slashes before it already gone.
  static Result<Url> with_authority(Url url, std::string_view rest) {
    // Taken off before the authority is looked for, so that a '/' or '@' inside a query cannot
    // move the end of the host.
    rest = take_query_and_fragment(url, rest);
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end], url.special_)) ++end;
    std::string_view authority = rest.substr(0, end);
    std::string_view path = rest.substr(end);
    url.authority_ = true;
    if (auto r = take_authority(url, authority); !r) return std::unexpected(r.error());
    // A web address gets at least the path "/"; for other schemes an absent path stays empty. The
    // leading slash is dropped below because join_path writes it back.
    if (url.special_ || !path.empty()) {
      std::vector<std::string> segments;
      if (!path.empty()) path.remove_prefix(1);
      push_path(segments, path, url.special_);
      url.path_ = join_path(segments);
    }
    url.serialise();
    return url;
  }

  static Result<void> take_authority(Url& url, std::string_view authority) {
    // The last '@' ends the user info: "a@b@c" has the user name "a%40b" and the host "c".
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      auto colon = userinfo.find(':');
      url.username_ = encode(userinfo.substr(0, colon), EncodeSet::userinfo);
      if (colon != std::string_view::npos) {
        url.password_ = encode(userinfo.substr(colon + 1), EncodeSet::userinfo);
      }
      authority = authority.substr(at + 1);
    }
    std::string_view host = authority;
    std::optional<std::string_view> port_text;
    std::size_t search_from = 0;
    // The colons inside an IPv6 literal are not port separators, so the search starts at ']'. If
    // the bracket is never closed, no port is split off and the whole text goes to parse_host.
    if (!host.empty() && host[0] == '[') {
      auto close = host.find(']');
      search_from = close == std::string_view::npos ? host.size() : close;
    }
    auto colon = host.find(':', search_from);
    if (colon != std::string_view::npos) {
      port_text = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    // Only schemes without browser rules may have an empty host, and then neither credentials nor
    // a port, as these would belong to nothing. host_kind_ stays none.
    if (host.empty()) {
      if (url.special_) return fail(Errc::invalid, "invalid address: empty host");
      if (!url.username_.empty() || !url.password_.empty() || (port_text && !port_text->empty())) {
        return fail(Errc::invalid, "invalid address: credentials or port without a host");
      }
      return {};
    }
    if (auto r = take_host(url, host); !r) return r;
    return take_port(url, port_text);
  }

  // The host must not be empty, since front() is read at once; take_authority returns before the
  // call in that case. A bracketed host is parsed for every scheme, so IPv6 literals are
  // recognised everywhere.
  static Result<void> take_host(Url& url, std::string_view host) {
    if (url.special_ || host.front() == '[') {
      auto parsed = parse_host(host);
      if (!parsed) return std::unexpected(parsed.error());
      url.host_kind_ = parsed->kind;
      url.host_ = std::move(parsed->text);
      url.address_ = parsed->address;
      return {};
    }
    for (unsigned char c : host) {
      if (c <= 0x20 || c == '#' || c == '<' || c == '>' || c == '?' || c == '@' || c == '[' ||
          c == '\\' || c == ']' || c == '^' || c == '|' || c == '/') {
        return fail(Errc::invalid, "invalid address: host character");
      }
    }
    url.host_kind_ = HostKind::opaque;
    url.host_ = encode(host, EncodeSet::c0);
    return {};
  }

  static Result<void> take_port(Url& url, std::optional<std::string_view> text) {
    if (!text || text->empty()) return {};
    std::uint32_t value = 0;
    for (char c : *text) {
      if (!is_digit(c)) return fail(Errc::invalid, "invalid address: port");
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Checked after each digit, so value never exceeds 655359 and cannot overflow, however long
      // the text. Leading zeros are harmless: "0080" is 80.
      if (value > 65535) return fail(Errc::invalid, "invalid address: port out of range");
    }
    // A default port leaves port_ unset. For a scheme without a default the optional is empty,
    // which differs from any value, so the port is kept.
    if (default_port(url.scheme_) != value) url.port_ = static_cast<std::uint16_t>(value);
    return {};
  }

  static Result<Url> without_authority(Url url, std::string_view rest) {
    rest = take_query_and_fragment(url, rest);
    // A path that starts with '/' is split and its dot segments resolved: "foo:/a/../b" gets "/b".
    // Anything else, such as "mailto:x", is one opaque text without segments.
    if (!rest.empty() && rest[0] == '/') {
      std::vector<std::string> segments;
      push_path(segments, rest.substr(1), false);
      url.path_ = join_path(segments);
    } else {
      url.opaque_path_ = true;
      url.path_ = encode(rest, EncodeSet::c0);
    }
    url.serialise();
    return url;
  }

  static Result<Url> relative(std::string_view input, const Url& base) {
    if (base.opaque_path_) {
      // An opaque path has no segments to resolve against, so only a new fragment can be applied
      // to it.
      if (input.empty() || input[0] != '#') return bad_url("relative to an opaque address");
      Url url = base;
      url.fragment_ = encode(input.substr(1), EncodeSet::fragment);
      url.serialise();
      return url;
    }
    bool special = base.special_;
    // Starts from an empty Url, not a copy, so the base's fragment is never inherited.
    Url url;
    url.scheme_ = base.scheme_;
    url.special_ = special;
    if (input.size() >= 2 && is_slash(input[0], special) && is_slash(input[1], special)) {
      std::string_view rest = input;
      if (special) {
        while (!rest.empty() && is_slash(rest[0], true)) rest.remove_prefix(1);
      } else {
        rest.remove_prefix(2);
      }
      return with_authority(std::move(url), rest);
    }
    copy_authority(url, base);
    // An empty reference means the base itself, with its query but without its fragment.
    if (input.empty()) {
      url.path_ = base.path_;
      url.query_ = base.query_;
    } else if (input[0] == '#') {
      url.path_ = base.path_;
      url.query_ = base.query_;
      url.fragment_ = encode(input.substr(1), EncodeSet::fragment);
    } else {
      std::string_view rest = take_query_and_fragment(url, input);
      // With no '#', find returns npos, the largest value, so a lone '?' still counts as a query.
      bool has_query = input.find('?') != std::string_view::npos &&
                       input.find('?') < input.find('#');
      if (rest.empty()) {
        url.path_ = base.path_;
        if (!has_query) url.query_ = base.query_;
      } else if (is_slash(rest[0], special)) {
        std::vector<std::string> segments;
        push_path(segments, rest.substr(1), special);
        url.path_ = join_path(segments);
      } else {
        // The last segment of the base gives way to the reference. For "/a/b" and "../c", "b" is
        // dropped, ".." removes "a", and the result is "/c".
        std::vector<std::string> segments = split_path(base.path_);
        if (!segments.empty()) segments.pop_back();
        push_path(segments, rest, special);
        url.path_ = join_path(segments);
      }
    }
    url.serialise();
    return url;
  }

  // host_, host_kind_ and address_ describe one host and have to travel together, or ipv4() and
  // host() would disagree. port_ can be copied as it is because the scheme is the same.
  static void copy_authority(Url& url, const Url& base) {
    url.authority_ = base.authority_;
    url.username_ = base.username_;
    url.password_ = base.password_;
    url.host_ = base.host_;
    url.host_kind_ = base.host_kind_;
    url.address_ = base.address_;
    url.port_ = base.port_;
  }
};

Result<Url> parse(std::string_view input) { return Parser::absolute(input, nullptr); }

Result<Url> parse(std::string_view input, const Url& base) {
  return Parser::absolute(input, &base);
}

}  // namespace platform::weburl
