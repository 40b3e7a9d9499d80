#include "velto/src/providers/framex/framex_hosts.hpp"

namespace velto::framex {

namespace {

using upstream::Endpoint;

std::optional<std::string> base_of(const upstream::Endpoints& endpoints, Endpoint endpoint) {
  const auto& url = endpoints.get(endpoint);
  if (!url) return std::nullopt;
  return base_text(*url);
}

std::string host_of(const upstream::Endpoints& endpoints, Endpoint endpoint) {
  return endpoints.host(endpoint).value_or("");
}

}  // namespace

std::string base_text(const platform::weburl::Url& url) {
  std::string text = url.without_fragment();
  while (text.ends_with('/')) text.pop_back();
  return text;
}

FramexHosts FramexHosts::from(const upstream::Endpoints& endpoints) {
  FramexHosts hosts;
  for (auto endpoint : {Endpoint::FramexApi, Endpoint::FramexApiB, Endpoint::FramexApiC}) {
    if (const auto& url = endpoints.get(endpoint)) hosts.mirrors.push_back(*url);
  }
  if (const auto& site = endpoints.get(Endpoint::FramexSite)) hosts.site = site->origin();
  hosts.media_host = host_of(endpoints, Endpoint::FramexMedia);
  hosts.hls_host = host_of(endpoints, Endpoint::FramexHls);
  hosts.subtitle_host = host_of(endpoints, Endpoint::FramexSubtitles);
  if (const auto& intro = endpoints.get(Endpoint::FramexIntro)) hosts.intro_address = intro->href();
  for (auto endpoint : {Endpoint::FramexRelayA, Endpoint::FramexRelayB}) {
    if (auto host = endpoints.host(endpoint)) hosts.relay_hosts.push_back(std::move(*host));
  }
  hosts.id_mapping_base = base_of(endpoints, Endpoint::IdMappingApi);
  hosts.movy_api_base = base_of(endpoints, Endpoint::MovyApi);
  return hosts;
}

std::optional<std::string> FramexHosts::first_mirror_base() const {
  if (mirrors.empty()) return std::nullopt;
  return base_text(mirrors.front());
}

bool FramexHosts::is_media_host(std::string_view host) const {
  if (host.empty()) return false;
  return host == media_host || host == hls_host || host == subtitle_host;
}

}  // namespace velto::framex
