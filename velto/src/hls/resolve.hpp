// Playlist addresses made absolute against the playlist's own address, by the
// browser's rules (a player would load the same address), and kept only when
// they are https: every address the engine keeps or writes is one.
#pragma once

#include "platform/text/weburl.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velto::hls {

// The reference, trimmed, resolved against `base`; none when it does not
// parse or is not https. The result is the normalised serialisation.
std::optional<std::string> resolve_playlist_uri(const platform::weburl::Url& base,
                                                std::string_view reference);

// The same with the base as text; none when the base is not an absolute URL.
std::optional<std::string> resolve_playlist_uri(std::string_view base, std::string_view reference);

// A playlist's own address, parsed once for all the addresses in it. A base
// that does not parse resolves nothing. Gives exactly what
// resolve_playlist_uri gives; the plain relative paths that make up most of
// a media playlist are joined to the base's folder without a full parse.
class PlaylistBase {
 public:
  explicit PlaylistBase(std::string_view address);
  std::optional<std::string> resolve(std::string_view reference) const;

 private:
  std::optional<platform::weburl::Url> base_;
  std::string folder_;  // the https base up to its path's last '/'; empty otherwise
};

}  // namespace velto::hls
