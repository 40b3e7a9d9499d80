/*
 * Turns the references in a playlist's text into absolute addresses whose positions serve as
 * indices. One walker covers the resource slots of media playlists and another the tag lines of
 * masters; sharing a walker keeps the functions built on it counting slots alike. The media lists
 * are cached by playlist address and count only for the text object they were built from.
 */
#include "velto/src/segments/playlist_resources.hpp"

#include "velto/src/hls/attributes.hpp"
#include "velto/src/hls/layout.hpp"
#include "velto/src/hls/lines.hpp"
#include "velto/src/hls/resolve.hpp"
#include "velto/src/hls/slots.hpp"
#include "velto/src/hls/tags.hpp"

namespace velto::segments {
namespace {

// Calls `visit(reference)` for every resource slot of a media playlist.
template <typename Visit>
void for_each_resource_slot(std::string_view text, Visit&& visit) {
  // Blank lines and tags without a URI attribute take no slot. The references handed out are
  // views, so a visitor must copy what it keeps.
  for (const std::string_view line : hls::Lines(text)) {
    const std::string_view trimmed = hls::trim(line);
    if (trimmed.empty()) continue;
    if (!hls::is_comment_or_tag(trimmed)) {
      visit(trimmed);
    } else if (const auto uri = hls::find_uri_attribute(trimmed)) {
      visit(uri->value);
    }
  }
}

// Calls `visit(uri) -> bool` for the URI attribute of every
// "#EXT-X-MEDIA:" and "#EXT-X-I-FRAME-STREAM-INF:" line that has one, while
// it returns true.
template <typename Visit>
void for_each_master_tag_uri(std::string_view text, Visit&& visit) {
  for (const std::string_view line : hls::Lines(text)) {
    const std::string_view trimmed = hls::trim(line);
    if (!hls::starts_with_tag(trimmed, hls::tag::kMedia) &&
        !hls::starts_with_tag(trimmed, hls::tag::kIFrameStreamInf)) {
      continue;
    }
    const auto uri = hls::find_uri_attribute(trimmed);
    // A line without the attribute is passed over; only a visitor returning false ends the walk.
    if (uri && !visit(uri->value)) return;
  }
}

PlaylistResources build_resources(std::string_view address, const SharedText& text) {
  const std::string_view body = text ? std::string_view(*text) : std::string_view();
  auto addresses = std::make_shared<std::vector<std::string>>();
  // Counted before a single address is made: the list of a playlist past the
  // bound would cost far more than the text it came from.
  if (const std::size_t count = hls::media_slot_count(body); hls::exceeds_slot_bound(count)) {
    // The list is empty but not null, and the count is kept so that too_many_slots can tell this
    // from a playlist with no resources.
    return {.text = text, .addresses = std::move(addresses), .slots = count};
  }
  const hls::PlaylistBase base(address);
  std::size_t slots = 0;
  for_each_resource_slot(body, [&](std::string_view reference) {
    // Counted before resolving, so a reference that does not resolve still counts: ten slots with
    // one failure give a count of 10 and 9 addresses, and the later addresses sit one place lower.
    ++slots;
    if (auto resolved = base.resolve(reference)) addresses->push_back(std::move(*resolved));
  });
  return {.text = text, .addresses = std::move(addresses), .layout = hls::playlist_layout(body), .slots = slots};
}

}  // namespace

std::vector<std::string> playlist_resource_urls(std::string_view base, std::string_view text) {
  const hls::PlaylistBase resolver(base);
  std::vector<std::string> out;
  for_each_resource_slot(text, [&](std::string_view reference) {
    if (auto resolved = resolver.resolve(reference)) out.push_back(std::move(*resolved));
  });
  return out;
}

std::vector<std::optional<std::string>> master_tag_slots(std::string_view master_url, std::string_view text) {
  const hls::PlaylistBase base(master_url);
  std::vector<std::optional<std::string>> out;
  for_each_master_tag_uri(text, [&](std::string_view uri) {
    // An unresolved reference is stored as an empty entry, unlike in the media lists, so later
    // slots keep their index.
    out.push_back(base.resolve(uri));
    return true;
  });
  return out;
}

// The result is a view and is valid only as long as the text is.
std::optional<std::string_view> master_tag_uri(std::string_view text, std::uint64_t index) {
  std::optional<std::string_view> found;
  std::uint64_t seen = 0;
  for_each_master_tag_uri(text, [&](std::string_view uri) {
    // For index 2 the first two slots are counted and passed over; the third is taken and ends the
    // walk.
    if (seen++ < index) return true;
    found = uri;
    return false;
  });
  return found;
}

PlaylistResources playlist_resources_cached(PlaylistResourceCache& cache, std::string_view address,
                                            const SharedText& text) {
  std::string key(address);
  // Compares the text objects, not their characters, so a hit costs no pass over the text. The
  // entry holds on to its text, so another text cannot take the same place in memory while the
  // entry is kept.
  if (auto hit = cache.get(key); hit && hit->text == text) return std::move(*hit);
  PlaylistResources built = build_resources(address, text);
  // The cache gets a copy, but the address list is behind a shared pointer and is not duplicated.
  cache.insert(std::move(key), built);
  return built;
}

bool too_many_slots(const PlaylistResources& resources) { return hls::exceeds_slot_bound(resources.slots); }

std::shared_ptr<const std::vector<std::string>> get_playlist_resources_cached(PlaylistResourceCache& cache,
                                                                              std::string_view address,
                                                                              const SharedText& text) {
  // The caller shares ownership of the list, so it stays valid if the cache replaces the entry.
  return playlist_resources_cached(cache, address, text).addresses;
}

}  // namespace velto::segments
