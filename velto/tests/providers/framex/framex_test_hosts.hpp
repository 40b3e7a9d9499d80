// The framex hosts the reader tests use, as a configured table would give
// them.
#pragma once

#include "velto/src/providers/framex/framex_hosts.hpp"

namespace framex_test {

inline platform::weburl::Url url(std::string_view text) { return *platform::weburl::parse(text); }

inline velto::framex::FramexHosts hosts() {
  velto::framex::FramexHosts h;
  h.mirrors = {url("https://api.fake-framex.net"), url("https://api2.fake-framex.net"),
               url("https://api3.fake-framex.net")};
  h.site = "https://www.fake-framex.net";
  h.media_host = "media.fake-framex.net";
  h.hls_host = "hls.fake-framex.net";
  h.subtitle_host = "subs.fake-framex.net";
  h.intro_address = "https://intro.fake-clips.net/v";
  h.relay_hosts = {"relay.fake-framex.net", "relay2.fake-framex.net"};
  h.id_mapping_base = "https://map.fake-ids.net";
  h.movy_api_base = "https://api.fake-movy.net";
  return h;
}

}  // namespace framex_test
