#include "velto/src/hls/absolutize.hpp"

#include "velto/src/hls/attributes.hpp"
#include "velto/src/hls/lines.hpp"
#include "velto/src/hls/resolve.hpp"

namespace velto::hls {

Result<std::string> absolutize_playlist(std::string_view base, std::string_view text) {
  const PlaylistBase resolver(base);
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::size_t rewritten = 0;
  for (std::string_view line : Lines(text)) {
    const std::string_view trimmed = trim(line);
    if (trimmed.empty()) {
      out.append(line).push_back('\n');
      continue;
    }
    if (!is_comment_or_tag(trimmed)) {
      auto absolute = resolver.resolve(trimmed);
      if (!absolute) return std::unexpected(StreamErrorKind::Upstream);
      out.append(*absolute).push_back('\n');
      ++rewritten;
      continue;
    }
    auto uri = find_uri_attribute(line);
    if (!uri) {
      out.append(line).push_back('\n');
      continue;
    }
    auto absolute = resolver.resolve(uri->value);
    if (!absolute) return std::unexpected(StreamErrorKind::Upstream);
    out.append(line.substr(0, uri->start)).append(*absolute).append(line.substr(uri->end)).push_back('\n');
    ++rewritten;
  }
  if (rewritten == 0) return std::unexpected(StreamErrorKind::Upstream);
  return out;
}

}  // namespace velto::hls
