#include "velto/src/hls/media.hpp"

#include "velto/src/hls/attributes.hpp"
#include "velto/src/hls/lines.hpp"
#include "velto/src/hls/media_tags.hpp"
#include "velto/src/hls/resolve.hpp"
#include "velto/src/hls/tags.hpp"

namespace velto::hls {
namespace {

struct Shape {
  bool has_segment_tag = false;
  bool has_address = false;
  bool has_master_tag = false;
  SegmentTimeline timeline;
};

// One pass over the lines for the facts that make a media playlist.
Shape shape_of(std::string_view text) {
  Shape shape;
  for (std::string_view line : Lines(text)) {
    const std::string_view trimmed = trim(line);
    if (trimmed.empty()) continue;
    if (!is_comment_or_tag(trimmed)) {
      shape.has_address = true;
      continue;
    }
    if (starts_with_tag(trimmed, tag::kExtInf)) {
      shape.has_segment_tag = true;
      // A player places each segment on its time line by this number; one
      // it cannot read leaves it asking for a segment it cannot place.
      shape.timeline.take(read_segment_info(trimmed));
    }
    if (starts_with_tag(trimmed, tag::kStreamInfName) || starts_with_tag(trimmed, tag::kMedia)) {
      shape.has_master_tag = true;
    }
  }
  return shape;
}

}  // namespace

Result<std::vector<std::string>> media_playlist_urls(std::string_view playlist_url, std::string_view text) {
  const Shape shape = shape_of(text);
  if (!shape.has_segment_tag || !shape.has_address || shape.has_master_tag || !shape.timeline.usable()) {
    return std::unexpected(StreamErrorKind::Upstream);
  }
  const PlaylistBase base(playlist_url);
  std::vector<std::string> out;
  // One key and one map at most: a playlist may stack any number of them
  // before its first segment, and each one named would be another upstream
  // request for every check and warm-up of it.
  bool have_key = false;
  bool have_map = false;
  for (std::string_view line : Lines(text)) {
    const std::string_view trimmed = trim(line);
    const bool segment = !trimmed.empty() && !is_comment_or_tag(trimmed);
    std::string_view address;
    const bool key = starts_with_tag(trimmed, tag::kKey);
    if (key || starts_with_tag(trimmed, tag::kMap)) {
      bool& taken = key ? have_key : have_map;
      const auto uri = find_uri_attribute(trimmed);
      if (!uri || taken) continue;  // a key with METHOD=NONE names nothing to load
      taken = true;
      address = uri->value;
    } else if (segment) {
      address = trimmed;
    } else {
      continue;
    }
    auto resolved = base.resolve(address);
    if (!resolved) return std::unexpected(StreamErrorKind::Upstream);
    out.push_back(std::move(*resolved));
    if (segment) break;
  }
  return out;
}

}  // namespace velto::hls
