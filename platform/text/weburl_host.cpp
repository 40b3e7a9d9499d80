// Hosts the way browsers read them: percent-decoding, international names
// through IDNA, lower-casing, the numeric IPv4 forms and bracketed IPv6.
#include "platform/text/weburl.hpp"

#include <boost/url/ipv6_address.hpp>
#include <fmt/format.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace platform::weburl {
namespace {

Result<ParsedHost> bad_host(std::string_view why) {
  return fail(Errc::invalid, fmt::format("invalid host: {}", why));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One pass from left to right, so a decoded '%' is not read again: "%2541" becomes "%41", not "A".
// A '%' without two hex digits after it is copied unchanged, as in "%4" or "%zz"; parse_host later
// refuses it as a forbidden character.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The characters no domain may hold once decoded, among them '%', so a name
// can never carry an escape that something later decodes differently.
bool is_forbidden_domain_char(unsigned char c) {
  // The parameter has to be unsigned: as a signed char, a byte of 0x80 or more would be negative
  // and count as a control character.
  if (c <= 0x20 || c == 0x7f) return true;
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

struct IdnaDeleter {
  void operator()(UIDNA* p) const { uidna_close(p); }
};

// UTS 46 processing as browsers configure it: non-transitional, hyphen and
// length rules off.
Result<std::string> domain_to_ascii(const std::string& utf8) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, IdnaDeleter> idna(uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status));
  if (U_FAILURE(status)) return fail(Errc::internal, "IDNA unavailable");
  // The buffer is a generous guess, not a proven bound. When the result does not fit, ICU sets a
  // failing status, so the check below returns before n, which would then exceed the buffer,
  // reaches resize.
  std::string out(utf8.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t n = uidna_nameToASCII_UTF8(idna.get(), utf8.data(), static_cast<int32_t>(utf8.size()),
                                     out.data(), static_cast<int32_t>(out.size()), &info, &status);
  // ICU reports rule violations in info.errors while status still says success, so both must be
  // tested. The bits listed here are let through; any other bit refuses the name.
  constexpr uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                               UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                               UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.errors & ~ignored) != 0) {
    return fail(Errc::invalid, "invalid international domain name");
  }
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Gives at least one part, even for empty text, so callers may use back() without a check. Empty
// parts are kept: "a..b" gives "a", "", "b", and "a." ends with an empty one. The parts are views
// into text and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// One IPv4 part: "0x"-prefixed hex, '0'-prefixed octal, else decimal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // A bare "0x" leaves no digits and reads as 0. A single "0" has no second character and stays
  // decimal, while "010" is octal 8 and "08" is refused because 8 is not an octal digit.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // The cap also keeps the next multiplication far from 64-bit overflow, however long the part
    // is. 2^32 is not below any limit parse_ipv4 applies, so a capped number is refused there.
    if (value > 0xffffffffULL) value = 0x100000000ULL;  // saturate: too big either way
  }
  return value;
}

// Whether the last label is numeric, which makes the whole host an IPv4
// address (or an invalid one) rather than a name.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  // One trailing dot is dropped, so "1.2.3.4." still counts as numeric; parse_ipv4 drops it in the
  // same way.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' &&
         (last[1] == 'x' || last[1] == 'X');
}

std::optional<Ipv4> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last part fills all the bytes the earlier ones leave: below 256 with four parts, below
  // 2^32 with one. For "127.1" the limit is 2^24 and the value is 1 + (127 << 24), which is
  // 127.0.0.1. The one-part shift of 32 needs the 64-bit constant.
  std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t value = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
  return Ipv4{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
              static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

Result<ParsedHost> parse_ipv6_literal(std::string_view inside) {
  // Zone ids ("fe80::1%25eth0") name an interface of this machine: browsers
  // refuse them and so do we.
  if (inside.find('%') != std::string_view::npos) return bad_host("zone id");
  auto parsed = boost::urls::parse_ipv6_address(inside);
  if (!parsed) return bad_host("IPv6 address");
  auto bytes = parsed->to_bytes();
  Ipv6 address{};
  std::copy(bytes.begin(), bytes.end(), address.begin());
  // The text is rebuilt from the bytes, so different spellings of one address give the same host:
  // "[0:0:0:0:0:0:0:1]" becomes "[::1]".
  return ParsedHost{HostKind::ipv6, "[" + serialise_ipv6(address) + "]", address};
}

}  // namespace

std::string serialise_ipv4(const Ipv4& a) {
  return fmt::format("{}.{}.{}.{}", a[0], a[1], a[2], a[3]);
}

std::string serialise_ipv6(const Ipv6& a) {
  std::array<unsigned, 8> piece{};
  for (int i = 0; i < 8; ++i) piece[i] = (unsigned{a[2 * i]} << 8) | a[2 * i + 1];
  // The first longest run of two or more zero pieces is written as "::".
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (piece[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && piece[j] == 0) ++j;
    // Starting best_len at 1 leaves a lone zero piece written as "0", and the strict comparison
    // keeps the earlier of two equal runs: 1,0,0,2,0,0,3,4 becomes "1::2:0:0:3:4".
    if (j - i > best_len) { best_start = i; best_len = j - i; }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      // The piece before the run has already written its own ':', so one more completes the "::";
      // a run at the very start has to write both.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    out += fmt::format("{:x}", piece[i]);
    if (i != 7) out += ':';
  }
  return out;
}

Result<ParsedHost> parse_host(std::string_view input) {
  if (input.empty()) return bad_host("empty");
  // Brackets are tested on the raw input, before any decoding, so an escaped "%5B" never opens an
  // IPv6 literal.
  if (input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return bad_host("unclosed bracket");
    return parse_ipv6_literal(input.substr(1, input.size() - 2));
  }
  std::string decoded = percent_decode(input);
  std::string ascii;
  if (is_ascii(decoded)) {
    ascii = std::move(decoded);
  } else {
    auto converted = domain_to_ascii(decoded);
    if (!converted) return bad_host("international name");
    ascii = std::move(*converted);
  }
  std::transform(ascii.begin(), ascii.end(), ascii.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  // A name that was not empty on input can be empty here, since IDNA drops some characters
  // entirely, such as a lone soft hyphen, and empty labels are tolerated above.
  if (ascii.empty()) return bad_host("empty");
  // The check runs on the final text so that it also sees what decoding and IDNA produced: "a%2Fb"
  // has become "a/b" and is refused with 0x2f.
  for (unsigned char c : ascii) {
    if (is_forbidden_domain_char(c)) return bad_host(fmt::format("character 0x{:02x}", c));
  }
  if (ends_in_number(ascii)) {
    auto v4 = parse_ipv4(ascii);
    if (!v4) return bad_host("IPv4 address");
    return ParsedHost{HostKind::ipv4, serialise_ipv4(*v4), *v4};
  }
  return ParsedHost{HostKind::domain, std::move(ascii), std::monostate{}};
}

}  // namespace platform::weburl
