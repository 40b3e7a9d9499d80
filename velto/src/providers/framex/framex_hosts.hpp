// Where the framex provider's outside services live, as the endpoints table
// names them: the API mirrors in their order, the site the requests claim to
// come from, the anime media hosts a reply may point at, the intro stand-in
// address, the relays of movie addresses, and the two services the movie
// entry asks besides framex. Whatever is not configured is absent, and what
// needs it is not applicable.
#pragma once

#include "platform/text/weburl.hpp"
#include "velto/src/upstream/endpoints.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::framex {

struct FramexHosts {
  // The configured API mirrors, in table order; the first is the base of
  // relative reply addresses and the only one the movie entry asks.
  std::vector<platform::weburl::Url> mirrors;
  std::optional<std::string> site;  // "https://host", no trailing '/'
  std::string media_host;           // the anime media domain itself
  std::string hls_host;             // serves the anime masters
  std::string subtitle_host;        // serves the anime subtitle files
  std::optional<std::string> intro_address;  // a source "url" that carries no playlist
  std::vector<std::string> relay_hosts;      // relay a movie address in their "url" pair
  std::optional<std::string> id_mapping_base;  // no trailing '/'
  std::optional<std::string> movy_api_base;    // no trailing '/'

  static FramexHosts from(const upstream::Endpoints& endpoints);

  // The first mirror's base without a trailing '/', or none.
  std::optional<std::string> first_mirror_base() const;
  bool is_media_host(std::string_view host) const;
};

// The configured address without its trailing '/': the base a path is
// appended to.
std::string base_text(const platform::weburl::Url& url);

}  // namespace velto::framex
