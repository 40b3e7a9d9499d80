#include "velto/src/hls/resolve.hpp"

#include "platform/text/unicode.hpp"

#include <algorithm>

namespace velto::hls {

namespace weburl = platform::weburl;

namespace {

bool is_plain_path_byte(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&()*+,;=@%/").find(c) != std::string_view::npos;
}

bool is_plain_query_byte(char c) { return is_plain_path_byte(c) || c == '?' || c == ':'; }

// A relative path whose resolution is the base's folder followed by the
// reference byte for byte: it cannot start a scheme, an authority, a
// query-only or fragment reference; it has no dot segments (nor escapes a
// browser reads as dots) and no byte a browser would encode or drop.
bool is_plain_relative(std::string_view reference) {
  if (reference.empty() || reference.front() == '/' || reference.front() == '.') return false;
  const std::size_t mark = reference.find('?');
  const std::string_view path = reference.substr(0, mark);
  if (path.empty() || !std::ranges::all_of(path, is_plain_path_byte)) return false;
  if (path.find("/.") != std::string_view::npos) return false;
  for (std::size_t at = path.find('%'); at != std::string_view::npos; at = path.find('%', at + 1)) {
    if (at + 2 < path.size() && path[at + 1] == '2' && (path[at + 2] == 'e' || path[at + 2] == 'E')) return false;
  }
  return mark == std::string_view::npos || std::ranges::all_of(reference.substr(mark + 1), is_plain_query_byte);
}

}  // namespace

std::optional<std::string> resolve_playlist_uri(const weburl::Url& base, std::string_view reference) {
  auto url = weburl::parse(platform::unicode::trim_white_space(reference), base);
  if (!url || url->scheme() != "https") return std::nullopt;
  return url->href();
}

std::optional<std::string> resolve_playlist_uri(std::string_view base, std::string_view reference) {
  return PlaylistBase(base).resolve(reference);
}

PlaylistBase::PlaylistBase(std::string_view address) {
  auto url = weburl::parse(address);
  if (!url) return;
  base_ = std::move(*url);
  if (base_->scheme() != "https") return;
  // href = prefix, path, then "?query" and "#fragment" when present.
  const std::string& href = base_->href();
  std::size_t path_end = href.size();
  if (const auto fragment = base_->fragment()) path_end -= fragment->size() + 1;
  if (const auto query = base_->query()) path_end -= query->size() + 1;
  const std::size_t path_start = path_end - base_->path().size();
  const std::size_t slash = base_->path().rfind('/');
  if (slash != std::string_view::npos) folder_ = href.substr(0, path_start + slash + 1);
}

std::optional<std::string> PlaylistBase::resolve(std::string_view reference) const {
  if (!base_) return std::nullopt;
  const std::string_view trimmed = platform::unicode::trim_white_space(reference);
  if (!folder_.empty() && is_plain_relative(trimmed)) {
    std::string out;
    out.reserve(folder_.size() + trimmed.size());
    out += folder_;
    out += trimmed;
    return out;
  }
  return resolve_playlist_uri(*base_, trimmed);
}

}  // namespace velto::hls
