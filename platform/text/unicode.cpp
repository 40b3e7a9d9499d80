/*
 * Reads UTF-8 text that may hold broken bytes, and trims, splits, lower-cases and counts it by
 * Unicode character. Most functions walk the text by byte offset: an ASCII byte needs no decoding,
 * while a byte from 0x80 up goes through decode_at, which hands one character and its length to
 * the classifiers. A broken sequence comes back as a marker that belongs to no class, so it counts
 * as content. The string views returned point into the caller's text, which has to outlive them.
 * Nothing is kept between calls.
 */
#include "platform/text/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace platform::unicode {
namespace {

// Marks a byte sequence that is not a well-formed character.
constexpr char32_t kIllFormed = 0xFFFFFFFF;

// The length is set for a broken sequence too, so a caller can step past it and go on.
struct Decoded {
  char32_t c;
  std::size_t length;
};

// The character that starts at `at`. Decodes from a window of at most four
// bytes, so texts longer than ICU's 32-bit offsets are read the same way.
Decoded decode_at(std::string_view text, std::size_t at) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + at);
  // The minimum also keeps the window inside the text: a character cut off by the end is reported
  // as ill-formed, not read past the end.
  const auto window = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - at, 4));
  std::int32_t offset = 0;
  UChar32 c = 0;
  // U8_NEXT moves offset past the bytes it used and makes c negative for a broken sequence, hence
  // the test below.
  U8_NEXT(bytes, offset, window, c);
  return {c < 0 ? kIllFormed : static_cast<char32_t>(c), static_cast<std::size_t>(offset)};
}

bool is_ascii_white_space(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

// Byte length of the white space character at `at`, 0 when there is none.
std::size_t white_space_length_at(std::string_view text, std::size_t at) {
  const auto b = static_cast<unsigned char>(text[at]);
  if (b < 0x80) return is_ascii_white_space(b) ? 1 : 0;
  const Decoded d = decode_at(text, at);
  return d.c != kIllFormed && is_white_space(d.c) ? d.length : 0;
}

// Start of the character that ends exactly at `end`, or `end` when the bytes
// before it are not one well-formed character.
std::size_t character_before(std::string_view text, std::size_t begin, std::size_t end) {
  std::size_t start = end - 1;
  // Walks back over continuation bytes (10xxxxxx) to a possible lead byte, three steps at most
  // because a UTF-8 character has at most four bytes. For E2 82 AC it goes from AC back to E2.
  while (start > begin && end - start < 4 &&
         (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  const Decoded d = decode_at(text, start);
  // The decoded length has to reach end exactly. With "A" and a stray 0x80, the walk lands on "A",
  // whose length 1 falls short of 2, so end is returned and trimming stops there.
  return d.c != kIllFormed && start + d.length == end ? start : end;
}

}  // namespace

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_alphanumeric(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  if (u_isUAlphabetic(u)) return true;
  const auto type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length = white_space_length_at(text, begin);
    if (length == 0) break;
    begin += length;
  }
  std::size_t end = text.size();
  // begin is the floor, so a text of blanks alone gives an empty view and the two passes never
  // cross.
  while (end > begin) {
    const auto last = static_cast<unsigned char>(text[end - 1]);
    if (last < 0x80) {
      if (!is_ascii_white_space(last)) break;
      --end;
      continue;
    }
    const std::size_t start = character_before(text, begin, end);
    if (start == end || white_space_length_at(text, start) == 0) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string lower_case(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return ascii_lower(text);
  // ICU takes a 32-bit length here, so a longer text comes back unchanged.
  if (text.size() > INT32_MAX) return std::string(text);
  std::string out;
  // The root locale keeps language rules such as the Turkish dotless i out of the result. The byte
  // length can change: "İ" takes two bytes, its lower case three.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  std::size_t word_start = std::string_view::npos;
  while (at < text.size()) {
    const auto b = static_cast<unsigned char>(text[at]);
    Decoded d{b, 1};
    if (b >= 0x80) d = decode_at(text, at);
    const bool word = d.c != kIllFormed && is_alphanumeric(d.c);
    if (word && word_start == std::string_view::npos) word_start = at;
    // The first character outside a word closes the run: "ab-c3" gives "ab" and "c3". A run still
    // open at the end is pushed after the loop.
    if (!word && word_start != std::string_view::npos) {
      out.push_back(text.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    }
    at += d.length == 0 ? 1 : d.length;
  }
  if (word_start != std::string_view::npos) out.push_back(text.substr(word_start));
  return out;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  std::size_t piece_start = std::string_view::npos;
  while (at < text.size()) {
    const std::size_t blank = white_space_length_at(text, at);
    if (blank > 0 && piece_start != std::string_view::npos) {
      out.push_back(text.substr(piece_start, at - piece_start));
      piece_start = std::string_view::npos;
    }
    if (blank == 0 && piece_start == std::string_view::npos) piece_start = at;
    // Stepping one byte through content is enough: a continuation byte cannot start a well-formed
    // character, so no blank is found inside one.
    at += blank > 0 ? blank : 1;
  }
  if (piece_start != std::string_view::npos) out.push_back(text.substr(piece_start));
  return out;
}

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    const auto b = static_cast<unsigned char>(text[at]);
    const std::size_t length = b < 0x80 ? 1 : decode_at(text, at).length;
    at += length == 0 ? 1 : length;
  }
  return count;
}

}  // namespace platform::unicode
