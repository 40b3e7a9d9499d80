/*
 * Turns a subtitle file's raw bytes into one UTF-8 string in three steps. detect_encoding looks at
 * the first two bytes at most, the whole input is then either checked as UTF-8 or decoded from
 * UTF-16, and the result is tidied in place. Both encodings meet in the same string before the
 * last step, so marks and line ends are handled once, on UTF-8 bytes.
 */
#include "velto/src/subtitles/subtitle_text.hpp"

#include "platform/text/percent.hpp"

#include <cstdint>

namespace velto::subtitles {

namespace {

enum class Encoding { Utf8, Utf16Le, Utf16Be };

struct Detected {
  Encoding encoding;
  // Bytes to cut off before decoding: 2 for a UTF-16 mark, otherwise 0. A UTF-8 mark is not
  // counted here; leading_byte_order_marks finds it later.
  std::size_t mark_length;
};

// Zero is excluded so that two zero bytes at the start are not taken for UTF-16.
bool is_ascii_character(std::uint8_t b) { return b != 0 && b < 0x80; }

Detected detect_encoding(std::string_view bytes) {
  if (bytes.size() < 2) return {Encoding::Utf8, 0};
  const auto b0 = static_cast<std::uint8_t>(bytes[0]);
  const auto b1 = static_cast<std::uint8_t>(bytes[1]);
  if (b0 == 0xFF && b1 == 0xFE) return {Encoding::Utf16Le, 2};
  if (b0 == 0xFE && b1 == 0xFF) return {Encoding::Utf16Be, 2};
  // No mark: every subtitle format starts with ASCII (a counter, a time, '['
  // or "WEBVTT"), so that character beside a zero byte is UTF-16.
  if (is_ascii_character(b0) && b1 == 0) return {Encoding::Utf16Le, 0};
  if (b0 == 0 && is_ascii_character(b1)) return {Encoding::Utf16Be, 0};
  return {Encoding::Utf8, 0};
}

// Expects a code point up to 0x10FFFF that is no surrogate, which decode_utf16 ensures. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::expected<std::string, SubtitleError> decode_utf16(std::string_view bytes, bool little_endian) {
  // With an even length, unit_at can read bytes[i + 1] for each even i without a check of its own.
  if (bytes.size() % 2 != 0) return std::unexpected(SubtitleError::OddUtf16Length);
  const auto unit_at = [&](std::size_t i) -> char16_t {
    const auto a = static_cast<std::uint8_t>(bytes[i]);
    const auto b = static_cast<std::uint8_t>(bytes[i + 1]);
    return static_cast<char16_t>(little_endian ? a | (b << 8) : (a << 8) | b);
  };
  const auto is_high = [](char16_t u) { return u >= 0xD800 && u <= 0xDBFF; };
  const auto is_low = [](char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; };

  std::string text;
  text.reserve(bytes.size() / 2 * 3 / 2);
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const char16_t unit = unit_at(i);
    // The low half of a proper pair is stepped over below, so one met here has no high half before
    // it.
    if (is_low(unit)) return std::unexpected(SubtitleError::UnpairedSurrogate);
    if (!is_high(unit)) {
      append_utf8(text, unit);
      continue;
    }
    if (i + 2 >= bytes.size() || !is_low(unit_at(i + 2))) {
      return std::unexpected(SubtitleError::UnpairedSurrogate);
    }
    i += 2;
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    append_utf8(text, 0x10000 + ((unit - 0xD800) << 10) + (unit_at(i) - 0xDC00));
  }
  return text;
}

// How many bytes of U+FEFF the text starts with.
std::size_t leading_byte_order_marks(std::string_view text) {
  constexpr std::string_view MARK = "\xEF\xBB\xBF";
  std::size_t n = 0;
  while (text.substr(n, MARK.size()) == MARK) n += MARK.size();
  return n;
}

// In place, in one pass: drops the first `skip` bytes, and CR LF and a lone
// CR become LF.
void normalize_line_ends(std::string& text, std::size_t skip) {
  // `out` never passes `i`, since each turn reads at least as many bytes as it writes, so no
  // unread byte is overwritten.
  std::size_t out = 0;
  for (std::size_t i = skip; i < text.size(); ++i) {
    if (text[i] != '\r') {
      text[out++] = text[i];
      continue;
    }
    text[out++] = '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  text.resize(out);
}

}  // namespace

std::expected<std::string, SubtitleError> decode_subtitle_text(std::string_view bytes) {
  const auto [encoding, mark_length] = detect_encoding(bytes);
  if (encoding == Encoding::Utf8 && !platform::text::is_valid_utf8(bytes)) {
    return std::unexpected(SubtitleError::InvalidUtf8);
  }
  auto text = encoding == Encoding::Utf8
                  ? std::expected<std::string, SubtitleError>(bytes)
                  : decode_utf16(bytes.substr(mark_length), encoding == Encoding::Utf16Le);
  if (text) normalize_line_ends(*text, leading_byte_order_marks(*text));
  return text;
}

}  // namespace velto::subtitles
