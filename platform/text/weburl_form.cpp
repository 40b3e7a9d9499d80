// Form encoding and the UTF-8 repair it relies on.
#include "platform/text/weburl.hpp"

#include <fmt/format.h>

namespace platform::weburl {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Returns -1 for a character that is not a hex digit, which lets form_decode leave a malformed
// escape as it stands.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_escaped(std::string& out, unsigned char c) { out += fmt::format("%{:02X}", c); }

// The valid range of the byte after a lead byte, and how many continuation
// bytes the lead announces; {0,0,0} for a byte that cannot start a sequence.
struct Lead {
  int continuations;
  unsigned char low;
  unsigned char high;
};

// The narrowed ranges after E0 and F0 shut out overlong forms. C0 and C1 could only start overlong
// forms, and F5 and up lie past the last code point, so they fall through to the end.
Lead lead_of(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
  if (b == 0xE0) return {2, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {2, 0x80, 0xBF};
  if (b == 0xED) return {2, 0x80, 0x9F};  // no surrogates
  if (b == 0xF0) return {3, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF};
  if (b == 0xF4) return {3, 0x80, 0x8F};  // nothing past U+10FFFF
  return {0, 0, 0};
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    Lead lead = lead_of(b);
    if (lead.continuations == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool complete = true;
    // Only the first continuation byte has a special range. For E2 82 41, 82 fits and 41 does not,
    // so j stops at 41.
    for (int k = 0; k < lead.continuations; ++k, ++j) {
      unsigned char low = k == 0 ? lead.low : 0x80;
      unsigned char high = k == 0 ? lead.high : 0xBF;
      if (j >= bytes.size() || static_cast<unsigned char>(bytes[j]) < low ||
          static_cast<unsigned char>(bytes[j]) > high) {
        complete = false;
        break;
      }
    }
    if (complete) {
      out.append(bytes.substr(i, j - i));
    } else {
      out += kReplacement;  // one replacement for the maximal valid prefix
    }
    // Continues at the byte that failed, which may start a character of its own: E2 82 41 gives
    // one U+FFFD and then "A".
    i = j;
  }
  return out;
}

bool is_usable_path_id(std::string_view id) { return !id.empty() && id != "." && id != ".."; }

std::string encode_path_segment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (unsigned char c : segment) {
    // '%' is escaped as well, so "a/b%2F" becomes "a%2Fb%252F" and decodes to the same id. Dots
    // pass through, so ".." stays "..", which is_usable_path_id rejects.
    if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

std::string form_encode(std::string_view text) {
  // Repaired before escaping, so the escapes always spell valid UTF-8. "a b~" comes out as
  // "a+b%7E".
  std::string valid = to_valid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (unsigned char c : valid) {
    if (is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

std::string form_encode_pairs(
    std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // After one pair out holds at least '=', so this test is right even when the first key and
    // value are empty.
    if (!out.empty()) out.push_back('&');
    out += form_encode(key);
    out.push_back('=');
    out += form_encode(value);
  }
  return out;
}

std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Each input character is read once, so decoded output is not decoded again: "%2B" gives '+',
    // not a space, and "%2541" gives "%41". An incomplete or non-hex escape is copied as written.
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // The repair has to wait until all escapes are decoded, because one character may be spread over
  // several: "%C3%A9" is "é".
  return to_valid_utf8(bytes);
}

}  // namespace platform::weburl
