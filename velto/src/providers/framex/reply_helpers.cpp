#include "velto/src/providers/framex/reply_helpers.hpp"

#include "platform/text/form_pairs.hpp"
#include "velto/src/providers/framex/reply_readers.hpp"

namespace velto::framex {

namespace weburl = platform::weburl;

bool is_framex_mirror_origin(const FramexHosts& hosts, const weburl::Url& url) {
  // The serialised origin drops a default port and lower-cases the host, so
  // equal texts are equal (scheme, host, port) tuples; an opaque origin is
  // empty and equals nothing.
  const std::string origin = url.origin();
  if (origin.empty()) return false;
  for (const auto& mirror : hosts.mirrors) {
    if (mirror.origin() == origin) return true;
  }
  return false;
}

std::optional<QueryPair> query_param_url(const weburl::Url& url) {
  auto query = url.query();
  if (!query) return std::nullopt;
  for (auto& pair : weburl::form_pairs(*query)) {
    if (pair.first == "url") return std::move(pair);
  }
  return std::nullopt;
}

std::optional<nlohmann::json> parse_framex_subtitle_track(std::span<const nlohmann::json>& rest,
                                                          const FramexHosts& hosts) {
  while (!rest.empty()) {
    const nlohmann::json& entry = rest.front();
    rest = rest.subspan(1);
    if (!entry.is_object() || entry.empty()) continue;
    auto address = entry.find("url");
    if (address == entry.end() || !address->is_string()) continue;
    auto accepted = unwrap_framex_proxy_url(address->get_ref<const std::string&>(), hosts);
    if (!accepted) continue;
    nlohmann::json converted = entry;
    converted["file"] = accepted->href();
    if (!converted.contains("label")) {
      auto lang = entry.find("lang");
      converted["label"] = lang == entry.end() ? nlohmann::json(nullptr) : *lang;
    }
    return converted;
  }
  return std::nullopt;
}

}  // namespace velto::framex
