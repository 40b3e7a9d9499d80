#include "velto/src/surface/playlist_rewrite.hpp"

#include "velto/src/errors/failure_kind.hpp"
#include "velto/src/hls/attributes.hpp"
#include "velto/src/hls/lines.hpp"
#include "velto/src/hls/media_tags.hpp"
#include "velto/src/hls/resolve.hpp"
#include "velto/src/hls/tags.hpp"
#include "velto/src/hls/variants.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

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

std::size_t saturating_product(std::size_t a, std::size_t b) {
  std::size_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? SIZE_MAX : product;
}

std::size_t saturating_sum(std::size_t a, std::size_t b) {
  std::size_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? SIZE_MAX : sum;
}

bool is_tag_playlist_line(std::string_view trimmed) {
  return hls::starts_with_tag(trimmed, hls::tag::kMedia) ||
         hls::starts_with_tag(trimmed, hls::tag::kIFrameStreamInf);
}

// Tags of a master whose URI names a file the player fetches as it is.
bool is_session_line(std::string_view trimmed) {
  return hls::starts_with_tag(trimmed, hls::tag::kSessionKey) ||
         hls::starts_with_tag(trimmed, hls::tag::kSessionData);
}

// Whether a trimmed line is a slot of the text's own resources: an address
// line, or a tag line with a URI attribute (as playlist_resource_urls counts).
bool is_resource_slot(std::string_view trimmed, const std::optional<hls::UriAttribute>& uri) {
  if (trimmed.empty()) return false;
  return !hls::is_comment_or_tag(trimmed) || uri.has_value();
}

// What the routes say of a playlist they will not serve: the provider
// answered with it, and it is the same when asked for again.
std::unexpected<StreamErrorKind> unplayable() { return std::unexpected(failure_kind(ContentFault::NoPlayableSegment)); }
std::unexpected<StreamErrorKind> over_limit() { return std::unexpected(failure_kind(ContentFault::OverLimit)); }

// A segment's "#EXTINF:" line in the format's own form. A title holding a
// URI attribute is a resource slot (media_slot_count counts it), so its
// address is rewritten too.
void append_segment_info(std::string& out, const hls::SegmentInfo& segment, bool names_uri, std::string_view head,
                         std::uint64_t& written) {
  if (!names_uri) {
    hls::write_segment_info(out, segment);
    return;
  }
  // The title is written as given, so its URI attribute is there again.
  std::string line;
  hls::write_segment_info(line, segment);
  if (const auto uri = hls::find_uri_attribute(line)) {
    append_with_uri(out, line, *uri, head, written++);
  } else {
    out.append(line);
  }
}

}  // namespace

bool names_session_file(std::string_view text) {
  for (const std::string_view line : hls::Lines(text)) {
    const std::string_view trimmed = hls::trim(line);
    if (is_session_line(trimmed) && hls::find_uri_attribute(trimmed)) return true;
  }
  return false;
}

PlaylistMode playlist_mode(std::string_view text) {
  for (const std::string_view line : hls::Lines(text)) {
    const std::string_view trimmed = hls::trim(line);
    if (hls::starts_with_tag(trimmed, hls::tag::kStreamInfName) || hls::starts_with_tag(trimmed, hls::tag::kMedia)) {
      return PlaylistMode::Master;
    }
  }
  return PlaylistMode::Media;
}

Result<std::string> rewrite_master_playlist(std::string_view text, std::string_view master_url,
                                            const MasterHeads& heads, const PlaylistBounds& bounds) {
  const hls::PlaylistBase base(master_url);
  std::string out;
  out.reserve(std::min(saturating_sum(text.size(), kMasterSlack), bounds.max_bytes));
  hls::VariantLines variants;
  std::uint64_t tags = 0;
  std::uint64_t own = 0;  // the next slot of the master's own resources
  bool wrote_variant = false;
  // The longest a line can become: the line itself or a head and an index.
  const std::size_t line_room =
      std::max({heads.variant.size(), heads.tag.size(), heads.own.size()}) + kIndexDigits + 1;
  for (const std::string_view line : hls::Lines(text)) {
    const std::string_view trimmed = hls::trim(line);
    if (saturating_sum(out.size(), trimmed.size() + line_room) > bounds.max_bytes) return over_limit();
    const auto role = variants.next(trimmed);
    const auto uri = hls::is_comment_or_tag(trimmed) ? hls::find_uri_attribute(trimmed) : std::nullopt;
    const std::uint64_t slot = own;
    if (is_resource_slot(trimmed, uri)) ++own;
    if (uri && is_tag_playlist_line(trimmed)) {
      if (!base.resolve(uri->value)) return std::unexpected(StreamErrorKind::Upstream);
      if (variants.slot() + tags >= bounds.max_slots) return over_limit();
      append_with_uri(out, trimmed, *uri, heads.tag, tags++);
    } else if (uri && is_session_line(trimmed)) {
      // Left as it was, the URI would send the player to the provider, or,
      // relative, to the local server under the master's address.
      if (heads.own.empty() || !base.resolve(uri->value)) return std::unexpected(StreamErrorKind::Upstream);
      append_with_uri(out, trimmed, *uri, heads.own, slot);
    } else if (role == hls::VariantLines::Role::Address) {
      if (!base.resolve(trimmed)) return std::unexpected(StreamErrorKind::Upstream);
      if (variants.slot() + tags >= bounds.max_slots) return over_limit();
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

Result<std::string> rewrite_media_playlist(std::string_view text, std::string_view head, std::size_t slots,
                                           const PlaylistBounds& bounds) {
  if (slots == 0) slots = media_slot_count(text);
  if (slots == 0) return unplayable();
  // What the output can reach, known before a byte of it is made: no line
  // grows by more than one head and index (a segment line that lacked its
  // comma by one byte more, the one case where the buffer may grow again).
  const std::size_t room =
      saturating_sum(saturating_sum(text.size(), kMediaSlack), saturating_product(slots, head.size() + kIndexDigits));
  if (hls::exceeds_slot_bound(slots, bounds) || room > bounds.max_bytes) return over_limit();
  std::string out;
  out.reserve(room);
  std::uint64_t written = 0;
  hls::UnsaidEnd end;
  hls::SegmentTimeline timeline;
  for (const std::string_view line : hls::Lines(text)) {
    const std::string_view trimmed = hls::trim(line);
    const auto uri = hls::is_comment_or_tag(trimmed) ? hls::find_uri_attribute(trimmed) : std::nullopt;
    if (trimmed.empty() || !hls::is_comment_or_tag(trimmed)) {
      if (!trimmed.empty()) append_index(out, head, written++);
    } else if (hls::starts_with_tag(trimmed, hls::tag::kExtInf)) {
      const auto segment = hls::read_segment_info(trimmed);
      timeline.take(segment);
      // Passed on, a duration a player cannot read has it take the rest of
      // the line for an address; refused like a list without segments.
      if (!segment) return unplayable();
      append_segment_info(out, *segment, uri.has_value(), head, written);
    } else if (uri) {
      append_with_uri(out, trimmed, *uri, head, written++);
    } else {
      out.append(trimmed);
    }
    end.take(trimmed);
    out.push_back('\n');
  }
  if (written == 0 || !timeline.usable()) return unplayable();
  if (out.size() > bounds.max_bytes) return over_limit();
  // Within the slack reserved above: the buffer is not made again.
  if (end.unsaid()) out.append(hls::tag::kEndList).push_back('\n');
  return out;
}

}  // namespace velto::surface
