#include "platform/http/head_too_large.hpp"

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <optional>

#include "platform/text/trim.hpp"

namespace platform::http {

namespace {

// What the server saw of a refused head, counted in bytes by kind of line.
struct HeadTally {
  std::size_t cookies = 0;  // Cookie field lines, their folded continuations included
  std::size_t others = 0;   // everything else: the request line, every other field
  bool whole = false;       // the blank line that ends the head was among them
  std::optional<std::string_view> host;  // the first Host field's value
};

bool starts_with_name(std::string_view line, std::string_view name_and_colon) {
  return boost::beast::iequals(line.substr(0, name_and_colon.size()), name_and_colon);
}

std::string_view without_line_end(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The parser takes each field it finishes out of the read buffer, so the
// fields it had finished are no longer among the unread bytes: they count as
// the lines they were, give or take the blanks the parser trimmed.
void tally_taken(const bh::request_header<>& taken, HeadTally& tally) {
  // A parsed request line always has a target; without one the line is
  // still among the unread bytes.
  if (!taken.target().empty()) {
    tally.others += taken.method_string().size() + taken.target().size() + std::string_view(" HTTP/1.1\r\n").size();
  }
  for (const auto& field : taken) {
    const auto line = field.name_string().size() + field.value().size() + std::string_view(": \r\n").size();
    (field.name() == Field::cookie ? tally.cookies : tally.others) += line;
    if (field.name() == Field::host && !tally.host) tally.host = field.value();
  }
}

// The bytes the parser left unread, line by line and once each, since a
// hostile client decides what they hold. They start at a line's start;
// the last line may be cut anywhere. A bare line feed ends a line as well as
// a CRLF does: either way the bytes are counted once.
void tally_unread(std::string_view bytes, HeadTally& tally) {
  bool in_cookie = false;
  while (!bytes.empty()) {
    const auto feed = bytes.find('\n');
    const bool cut = feed == std::string_view::npos;
    const auto line = bytes.substr(0, cut ? bytes.size() : feed + 1);
    bytes.remove_prefix(line.size());
    const auto content = without_line_end(line);
    if (!cut && content.empty()) {
      tally.whole = true;
      tally.others += line.size();
      return;
    }
    // A line that starts with a blank continues the field before it (an
    // obsolete folding that a parser may still accept).
    if (line.front() != ' ' && line.front() != '\t') in_cookie = starts_with_name(line, "cookie:");
    (in_cookie ? tally.cookies : tally.others) += line.size();
    if (!cut && !tally.host && starts_with_name(content, "host:")) tally.host = content.substr(5);
  }
}

// Whether the head would not have been too large without its cookies, as far
// as the bytes seen can tell.
bool cookies_made_it_too_large(const HeadTally& tally, std::size_t limit) {
  if (tally.cookies == 0) return false;
  // The whole head was read: without its cookies it fits, or it does not.
  if (tally.whole) return tally.others <= limit;
  // The parser stopped once the head had filled the limit, and what would
  // have followed is unknown: the cookies must be most of what filled it.
  return tally.cookies > tally.others;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
bool is_address_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The host of a Host value ("name", "name:port", "[v6]:port"), which is what
// a browser keeps cookies under. Anything else came from no browser, and a
// reply does not repeat what a client made up.
std::optional<std::string_view> cookie_host(std::string_view value) {
  constexpr std::size_t kLongestName = 255;
  value = text::trim_ascii_white_space(value);
  std::string_view host;
  if (value.starts_with('[')) {
    const auto close = value.find(']');
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    host = value.substr(0, close + 1);
    if (!std::ranges::all_of(host.substr(1, close - 1), is_address_char)) return std::nullopt;
  } else {
    host = value.substr(0, value.find(':'));
    if (host.empty() || !std::ranges::all_of(host, is_name_char)) return std::nullopt;
  }
  const auto port = value.substr(host.size());
  if (!port.empty() && (port.front() != ':' || !std::ranges::all_of(port.substr(1), is_digit))) return std::nullopt;
  if (host.size() > kLongestName) return std::nullopt;
  return host;
}

}  // namespace

std::string head_too_large_text(const bh::request_header<>& taken, std::string_view unread,
                                std::size_t limit, std::string_view server_host) {
  const std::string plain = "request headers are too large";
  HeadTally tally;
  tally_taken(taken, tally);
  tally_unread(unread, tally);
  if (!cookies_made_it_too_large(tally, limit)) return plain;
  const auto named = tally.host ? cookie_host(*tally.host) : std::nullopt;
  const auto host = std::string(named.value_or(server_host));
  if (host.empty()) return plain;
  return plain + ": the browser sends too many or too large cookies for " + host + "; clearing its cookies for " +
         host + " mends it";
}

}  // namespace platform::http
