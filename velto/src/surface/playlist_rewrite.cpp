#include "velto/src/surface/playlist_rewrite.hpp"

#include "velto/src/hls/attributes.hpp"
#include "velto/src/hls/lines.hpp"
#include "velto/src/hls/resolve.hpp"
#include "velto/src/hls/tags.hpp"
#include "velto/src/hls/variants.hpp"

#include <array>
#include <charconv>

namespace velto::surface {
namespace {

// Room for the head of one address per slot beyond the input itself: the
// addresses written are longer than the provider's, and sizing the buffer
// once is what keeps a rewrite to one allocation.
constexpr std::size_t kMediaSlack = 512;
constexpr std::size_t kMasterSlack = 256;
constexpr std::size_t kIndexDigits = 20;

void append_index(std::string& out, std::string_view head, std::uint64_t index) {
  std::array<char, kIndexDigits> digits;
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), index).ptr;
  out.append(head).append(digits.data(), end);
}

// `line` with its URI attribute's value replaced by head + index.
void append_with_uri(std::string& out, std::string_view line, const hls::UriAttribute& uri,
                     std::string_view head, std::uint64_t index) {
  out.append(line.substr(0, uri.start));
  append_index(out, head, index);
  out.append(line.substr(uri.end));
}

bool is_tag_playlist_line(std::string_view trimmed) {
  return hls::starts_with_tag(trimmed, hls::tag::kMedia) ||
         hls::starts_with_tag(trimmed, hls::tag::kIFrameStreamInf);
}

}  // namespace

PlaylistMode playlist_mode(std::string_view text) {
  for (const std::string_view line : hls::Lines(text)) {
    const std::string_view trimmed = hls::trim(line);
    if (hls::starts_with_tag(trimmed, hls::tag::kStreamInfName) || hls::starts_with_tag(trimmed, hls::tag::kMedia)) {
      return PlaylistMode::Master;
    }
  }
  return PlaylistMode::Media;
}

std::expected<std::string, StreamErrorKind> rewrite_master_playlist(std::string_view text,
                                                                    std::string_view master_url,
                                                                    const MasterHeads& heads) {
  const hls::PlaylistBase base(master_url);
  std::string out;
  out.reserve(text.size() + kMasterSlack);
  hls::VariantLines variants;
  std::uint64_t tags = 0;
  bool wrote_variant = false;
  for (const std::string_view line : hls::Lines(text)) {
    const std::string_view trimmed = hls::trim(line);
    const auto role = variants.next(trimmed);
    if (is_tag_playlist_line(trimmed)) {
      if (const auto uri = hls::find_uri_attribute(trimmed)) {
        if (!base.resolve(uri->value)) return std::unexpected(StreamErrorKind::Upstream);
        append_with_uri(out, trimmed, *uri, heads.tag, tags++);
        out.push_back('\n');
        continue;
      }
    }
    if (role == hls::VariantLines::Role::Address) {
      if (!base.resolve(trimmed)) return std::unexpected(StreamErrorKind::Upstream);
      append_index(out, heads.variant, variants.slot());
      wrote_variant = true;
    } else {
      out.append(trimmed);
    }
    out.push_back('\n');
  }
  if (!wrote_variant) return std::unexpected(StreamErrorKind::Upstream);
  return out;
}

std::expected<std::string, StreamErrorKind> rewrite_media_playlist(std::string_view text, std::string_view head,
                                                                   std::size_t slots) {
  std::string out;
  out.reserve(text.size() + kMediaSlack + slots * (head.size() + kIndexDigits));
  std::uint64_t written = 0;
  for (const std::string_view line : hls::Lines(text)) {
    const std::string_view trimmed = hls::trim(line);
    if (trimmed.empty() || !hls::is_comment_or_tag(trimmed)) {
      if (!trimmed.empty()) append_index(out, head, written++);
    } else if (const auto uri = hls::find_uri_attribute(trimmed)) {
      append_with_uri(out, trimmed, *uri, head, written++);
    } else {
      out.append(trimmed);
    }
    out.push_back('\n');
  }
  if (written == 0) return std::unexpected(StreamErrorKind::Upstream);
  return out;
}

}  // namespace velto::surface
