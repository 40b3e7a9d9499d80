#include "velto/src/segments/media_signature.hpp"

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

}  // namespace

std::size_t media_prefix_len(std::string_view head) {
  if (head.empty() || media_at(head, 0) || head.size() <= kMediaPrefixBytes) return 0;
  return media_at(head, kMediaPrefixBytes) ? kMediaPrefixBytes : 0;
}

std::string media_content_type(std::string_view body, std::optional<std::string_view> upstream_type) {
  if (!body.empty() && body[0] == kSync && (body.size() <= kPacket || body[kPacket] == kSync)) {
    return "video/mp2t";
  }
  if (iso_media_at(body, 0)) return "video/mp4";
  return upstream_type ? std::string(*upstream_type) : "application/octet-stream";
}

}  // namespace velto::segments
