#include "velto/src/hls/resolve.hpp"

#include "platform/text/unicode.hpp"

namespace velto::hls {

namespace weburl = platform::weburl;

std::optional<std::string> resolve_playlist_uri(const weburl::Url& base, std::string_view reference) {
  auto url = weburl::parse(platform::unicode::trim_white_space(reference), base);
  if (!url || url->scheme() != "https") return std::nullopt;
  return url->href();
}

std::optional<std::string> resolve_playlist_uri(std::string_view base, std::string_view reference) {
  return PlaylistBase(base).resolve(reference);
}

PlaylistBase::PlaylistBase(std::string_view address) {
  if (auto url = weburl::parse(address)) base_ = std::move(*url);
}

std::optional<std::string> PlaylistBase::resolve(std::string_view reference) const {
  if (!base_) return std::nullopt;
  return resolve_playlist_uri(*base_, reference);
}

}  // namespace velto::hls
