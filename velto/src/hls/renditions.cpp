#include "velto/src/hls/renditions.hpp"

#include "velto/src/hls/attributes.hpp"
#include "velto/src/hls/lines.hpp"
#include "velto/src/hls/resolve.hpp"
#include "velto/src/hls/tags.hpp"
#include "velto/src/hls/variants.hpp"

#include <map>

namespace velto::hls {
namespace {

// The attribute list of an audio rendition line; none for any other line.
std::optional<std::string_view> audio_rendition(std::string_view trimmed) {
  if (!starts_with_tag(trimmed, tag::kMedia)) return std::nullopt;
  const std::string_view list = trimmed.substr(tag::kMedia.size());
  if (attribute_value(list, "TYPE") != "AUDIO") return std::nullopt;
  return list;
}

// Calls `visit(group, uri or none, entry or none)` for every
// audio rendition line, the entry counted among those with a URI.
template <typename Visit>
void for_each_audio_rendition(std::string_view text, Visit&& visit) {
  std::size_t entries = 0;
  for (std::string_view line : Lines(text)) {
    const std::string_view trimmed = trim(line);
    const auto list = audio_rendition(trimmed);
    if (!list) continue;
    const std::string_view group = attribute_value(*list, "GROUP-ID").value_or("");
    const auto uri = find_uri_attribute(trimmed);
    std::optional<std::size_t> entry;
    if (uri) entry = entries++;
    visit(group, uri, entry);
  }
}

bool kept(const std::vector<bool>& keep, std::size_t entry) { return entry < keep.size() && keep[entry]; }

// Every declared audio group and whether some rendition of it is left.
std::map<std::string_view, bool> audio_groups_left(std::string_view text, const std::vector<bool>& keep) {
  std::map<std::string_view, bool> left;
  for_each_audio_rendition(text, [&](std::string_view group, const auto&, std::optional<std::size_t> entry) {
    left[group] = left[group] || !entry || kept(keep, *entry);
  });
  return left;
}

}  // namespace

std::vector<AudioRenditionSlot> master_audio_slots(std::string_view master_url, std::string_view text) {
  const PlaylistBase base(master_url);
  std::vector<AudioRenditionSlot> out;
  for_each_audio_rendition(text, [&](std::string_view group, const std::optional<UriAttribute>& uri,
                                     std::optional<std::size_t>) {
    if (uri) out.push_back({std::string(group), base.resolve(uri->value)});
  });
  return out;
}

std::vector<bool> variants_with_audio(std::string_view text, const std::vector<bool>& keep_renditions) {
  const auto left = audio_groups_left(text, keep_renditions);
  std::vector<bool> out;
  VariantLines variants;
  std::optional<std::string_view> group;
  for (std::string_view line : Lines(text)) {
    const std::string_view trimmed = trim(line);
    const bool joins_waiting_variant = variants.waiting();
    const auto role = variants.next(trimmed);
    if (role == VariantLines::Role::StreamInf) {
      if (!joins_waiting_variant) group.reset();
      if (auto named = attribute_value(trimmed.substr(tag::kStreamInf.size()), "AUDIO")) group = named;
    } else if (role == VariantLines::Role::Address) {
      const auto declared = group ? left.find(*group) : left.end();
      out.push_back(declared == left.end() || declared->second);
    }
  }
  return out;
}

std::string filter_master_renditions(std::string_view text, const std::vector<bool>& keep_renditions) {
  std::string out;
  out.reserve(text.size());
  std::size_t entries = 0;
  for (std::string_view line : Lines(text)) {
    const std::string_view trimmed = trim(line);
    const bool dropped = audio_rendition(trimmed) && find_uri_attribute(trimmed) && !kept(keep_renditions, entries++);
    if (dropped) continue;
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace velto::hls
