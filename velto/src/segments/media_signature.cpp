#include "velto/src/segments/media_signature.hpp"

#include <algorithm>
#include <array>

#include "platform/text/trim.hpp"

namespace velto::segments {
namespace {

constexpr char kSync = 0x47;
constexpr std::size_t kPacket = 188;

// Two sync bytes one transport stream packet apart.
bool transport_stream_at(std::string_view bytes, std::size_t offset) {
  return bytes.size() > offset + kPacket && bytes[offset] == kSync && bytes[offset + kPacket] == kSync;
}

// The type of an ISO base media file's first box.
bool iso_media_at(std::string_view bytes, std::size_t offset) {
  if (bytes.size() < offset + 8) return false;
  const std::string_view type = bytes.substr(offset + 4, 4);
  return type == "ftyp" || type == "styp" || type == "moof";
}

bool media_at(std::string_view bytes, std::size_t offset) {
  return transport_stream_at(bytes, offset) || iso_media_at(bytes, offset);
}

// The types a media host may have its bodies served under: what a player,
// a caption track or an image element reads, and nothing a browser would
// render as a document or run (no HTML, no XML, no SVG, no script).
constexpr std::array<std::string_view, 15> kServableTypes{
    "video/mp2t",       "video/mp4",  "video/iso.segment", "video/webm",
    "application/mp4",  "application/vnd.apple.mpegurl",   "application/x-mpegurl",
    "text/vtt",         "image/jpeg", "image/png",         "image/webp",
    "image/avif",       "image/gif",  "application/octet-stream", "video/mpeg",
};

bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '+' || c == '_';
}

// Every audio type is a sound to a browser, never a page; the subtype is
// still held to plain token characters.
bool audio_type(std::string_view essence) {
  constexpr std::string_view kAudio = "audio/";
  if (!essence.starts_with(kAudio) || essence.size() == kAudio.size()) return false;
  const auto subtype = essence.substr(kAudio.size());
  return std::all_of(subtype.begin(), subtype.end(), token_char) && !subtype.ends_with("xml");
}

}  // namespace

std::string servable_media_type(std::optional<std::string_view> upstream_type) {
  constexpr std::string_view kFallback = "application/octet-stream";
  if (!upstream_type) return std::string(kFallback);
  std::string essence(platform::text::trim_white_space(upstream_type->substr(0, upstream_type->find(';'))));
  std::transform(essence.begin(), essence.end(), essence.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (audio_type(essence)) return essence;
  const bool listed = std::find(kServableTypes.begin(), kServableTypes.end(), essence) != kServableTypes.end();
  return listed ? essence : std::string(kFallback);
}

std::size_t media_prefix_len(std::string_view head) {
  if (head.empty() || media_at(head, 0) || head.size() <= kMediaPrefixBytes) return 0;
  return media_at(head, kMediaPrefixBytes) ? kMediaPrefixBytes : 0;
}

std::string media_content_type(std::string_view body, std::optional<std::string_view> upstream_type) {
  if (!body.empty() && body[0] == kSync && (body.size() <= kPacket || body[kPacket] == kSync)) {
    return "video/mp2t";
  }
  if (iso_media_at(body, 0)) return "video/mp4";
  return servable_media_type(upstream_type);
}

}  // namespace velto::segments
