// Initialization segments built box by box: enough of the MP4 box tree for
// a track's handler and language.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mp4_boxes {

// Builds byte strings of nested MP4 boxes from the inside out: a payload is finished first,
// because its length goes into the big-endian size in front of it. A track is a trak box around an
// mdia box, which holds the handler and then the media header with the packed language.
inline std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
// The size counts its own four bytes and the four of the type, so box("ftyp", "isom") starts with
// 12.
inline std::string box(std::string_view type, std::string payload) { return be32(8 + payload.size()) + std::string(type) + payload; }
inline std::string hdlr(std::string_view handler) { return box("hdlr", std::string(8, '\0') + std::string(handler) + std::string(12, '\0')); }
// Puts three lowercase letters into five bits each: "eng" gives 5, 14 and 7, which is 0x15C7. The
// code must have at least three characters.
inline std::uint16_t packed(std::string_view code) {
  return static_cast<std::uint16_t>(((code[0] - 0x60) << 10) | ((code[1] - 0x60) << 5) | (code[2] - 0x60));
}
inline std::string mdhd(std::uint16_t language, int version = 0) {
  std::string payload(1, static_cast<char>(version));
  // Version 1 has wider time fields, so the language starts at payload byte 32 instead of 20.
  payload += std::string(version == 0 ? 19 : 31, '\0');
  payload += static_cast<char>(language >> 8);
  payload += static_cast<char>(language & 0xFF);
  payload += std::string(2, '\0');
  return box("mdhd", payload);
}
inline std::string track(std::string_view handler, std::uint16_t language, int version = 0) {
  return box("trak", box("mdia", hdlr(handler) + mdhd(language, version)));
}


}  // namespace mp4_boxes
