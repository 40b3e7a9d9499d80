#include "velto/src/providers/framex/reply_helpers.hpp"

#include "velto/src/providers/framex/reply_readers.hpp"

namespace velto::framex {

namespace weburl = platform::weburl;

std::vector<QueryPair> form_pairs(std::string_view query) {
  std::vector<QueryPair> pairs;
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    std::string_view key = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    pairs.emplace_back(weburl::form_decode(key), weburl::form_decode(value));
  }
  return pairs;
}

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
  for (auto& pair : form_pairs(*query)) {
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
