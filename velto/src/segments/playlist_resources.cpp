#include "velto/src/segments/playlist_resources.hpp"

#include "velto/src/hls/attributes.hpp"
#include "velto/src/hls/lines.hpp"
#include "velto/src/hls/resolve.hpp"

namespace velto::segments {

std::vector<std::string> playlist_resource_addresses(std::string_view address, std::string_view text) {
  const hls::PlaylistBase base(address);
  std::vector<std::string> out;
  for (std::string_view line : hls::Lines(text)) {
    const std::string_view trimmed = hls::trim(line);
    if (trimmed.empty()) continue;
    std::string_view reference = trimmed;
    if (hls::is_comment_or_tag(trimmed)) {
      const auto uri = hls::find_uri_attribute(trimmed);
      if (!uri) continue;
      reference = uri->value;
    }
    if (auto resolved = base.resolve(reference)) out.push_back(std::move(*resolved));
  }
  return out;
}

std::shared_ptr<const std::vector<std::string>> playlist_resources(PlaylistResourceCache& cache,
                                                                   std::string_view address, SharedText text) {
  const std::string key(address);
  if (auto stored = cache.get(key); stored && stored->text == text && stored->addresses) return stored->addresses;
  auto list = std::make_shared<const std::vector<std::string>>(
      playlist_resource_addresses(address, text ? std::string_view(*text) : std::string_view()));
  cache.insert(key, PlaylistResources{std::move(text), list});
  return list;
}

}  // namespace velto::segments
