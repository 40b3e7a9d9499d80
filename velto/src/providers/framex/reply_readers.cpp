#include "velto/src/providers/framex/reply_readers.hpp"

#include "platform/outbound/target_policy.hpp"
#include "platform/text/form_pairs.hpp"
#include "velto/src/providers/framex/reply_helpers.hpp"
#include "velto/src/providers/framex/subtitle_list.hpp"
#include "velto/src/sources/json_members.hpp"
#include "velto/src/sources/skip_times.hpp"
#include "velto/src/sources/subtitle_tracks.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <span>
#include <unordered_set>

namespace velto::framex {

namespace {

namespace weburl = platform::weburl;
using nlohmann::json;

constexpr std::string_view kAnimeProxyPaths[] = {"/anime/api/proxy", "/anime/api/subtitles/proxy"};
constexpr std::string_view kMovieProxyPaths[] = {"/api/proxy", "/api/subtitles/proxy"};

template <std::size_t N>
bool is_one_of(std::string_view text, const std::string_view (&choices)[N]) {
  for (auto choice : choices) {
    if (text == choice) return true;
  }
  return false;
}

std::optional<weburl::Url> resolve_against_first_mirror(std::string_view text, const FramexHosts& hosts) {
  auto url = hosts.mirrors.empty() ? weburl::parse(text) : weburl::parse(text, hosts.mirrors.front());
  if (!url) return std::nullopt;
  return std::move(*url);
}

// https, no user name or password, no explicit port, no fragment.
bool is_plain_https(const weburl::Url& url) {
  return url.scheme() == "https" && url.has_host() && url.username().empty() && !url.password() && !url.port() &&
         !url.fragment();
}

// The single "url" pair of the query, parsed as an absolute address; none
// when there is no such pair or more than one.
std::optional<weburl::Url> single_relayed_address(const weburl::Url& url) {
  std::optional<std::string> relayed;
  for (auto& [key, value] : weburl::form_pairs(url.query().value_or(""))) {
    if (key != "url") continue;
    if (relayed) return std::nullopt;
    relayed = std::move(value);
  }
  if (!relayed) return std::nullopt;
  auto inner = weburl::parse(*relayed);
  if (!inner) return std::nullopt;
  return std::move(*inner);
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The 24-hex-digit first path segment of a subtitle address, or none.
std::optional<std::string> subtitle_media_id(const weburl::Url& url, const FramexHosts& hosts) {
  if (hosts.subtitle_host.empty() || url.host() != hosts.subtitle_host) return std::nullopt;
  std::string_view path = url.path();
  if (!path.starts_with('/')) return std::nullopt;
  const std::string_view after_slash = path.substr(1);
  const std::string_view segment = after_slash.substr(0, after_slash.find('/'));
  if (segment.size() != 24) return std::nullopt;
  for (char c : segment) {
    if (!is_hex_digit(c)) return std::nullopt;
  }
  return std::string(segment);
}

// The intro stand-in carries no playlist of its own; every subtitle of the
// item names the episode's media id, and the master follows from it.
std::optional<weburl::Url> master_from_subtitles(const json& item, const FramexHosts& hosts) {
  const json* subtitles = json_member(item, "subtitles");
  if (subtitles == nullptr || !subtitles->is_array() || subtitles->empty() || hosts.hls_host.empty()) {
    return std::nullopt;
  }
  std::optional<std::string> id;
  for (const auto& element : *subtitles) {
    auto text = json_string_member(element, "url");
    if (!text) return std::nullopt;
    auto accepted = unwrap_framex_proxy_url(*text, hosts);
    if (!accepted) return std::nullopt;
    auto this_id = subtitle_media_id(*accepted, hosts);
    if (!this_id || (id && *id != *this_id)) return std::nullopt;
    id = std::move(this_id);
  }
  auto master = weburl::parse(fmt::format("https://{}/manifest/{}/master.m3u8", hosts.hls_host, *id));
  if (!master) return std::nullopt;
  return std::move(*master);
}

// An integer within 64 signed bits; floats, texts and larger numbers are not.
std::optional<std::int64_t> json_i64(const json* value) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto n = value->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  return value->get<std::int64_t>();
}

bool is_requested_anime_reply(const json& reply, const StreamRequest& request) {
  if (!reply.is_object() || reply.empty()) return false;
  const json* success = json_member(reply, "success");
  if (success == nullptr || !success->is_boolean() || !success->get<bool>()) return false;
  const std::string_view provider = request.language == "dub" ? "goblin_dub" : "goblin";
  if (json_string_member(reply, "provider") != provider) return false;
  if (json_string_member(reply, "audio") != std::string_view(request.language)) return false;
  const json* meta = json_member(reply, "meta");
  auto id = json_i64(meta == nullptr ? nullptr : json_member(*meta, "id"));
  return id && *id == request.anilist_id;
}

bool is_anime_master(const weburl::Url& url, const FramexHosts& hosts) {
  std::string_view path = url.path();
  return !hosts.hls_host.empty() && url.host() == hosts.hls_host && path.size() >= 10 &&
         path.starts_with("/manifest/") && path.ends_with(".m3u8");
}

std::vector<SubtitleTrack> anime_tracks(const json& element, const FramexHosts& hosts) {
  const json* subtitles = json_member(element, "subtitles");
  if (subtitles == nullptr || !subtitles->is_array()) return {};
  json converted = json::array();
  std::span<const json> rest(subtitles->get_ref<const json::array_t&>());
  while (converted.size() < kMaxFramexTracks) {
    auto track = parse_framex_subtitle_track(rest, hosts);
    if (!track) break;
    converted.push_back(std::move(*track));
  }
  return parse_subtitle_tracks(json{{"tracks", std::move(converted)}});
}

// "url", else "file"; a "url" that is not a string hides a usable "file".
std::optional<std::string_view> movie_candidate_address(const json& candidate) {
  if (const json* url = json_member(candidate, "url")) {
    if (!url->is_string()) return std::nullopt;
    return url->get_ref<const std::string&>();
  }
  return json_string_member(candidate, "file");
}

}  // namespace

std::string_view framex_server_name(upstream::FramexServer server) {
  switch (server) {
    case upstream::FramexServer::Valkyrie0:
    case upstream::FramexServer::Valkyrie1: return "valkyrie";
    case upstream::FramexServer::HogRider: return "hog_rider";
    case upstream::FramexServer::Lavahound: return "lavahound";
    case upstream::FramexServer::SuperBarbarian: return "super_barbarian";
  }
  return "valkyrie";
}

std::optional<weburl::Url> unwrap_framex_proxy_url(std::string_view text, const FramexHosts& hosts) {
  auto url = resolve_against_first_mirror(text, hosts);
  if (!url || !is_plain_https(*url)) return std::nullopt;
  if (is_framex_mirror_origin(hosts, *url) && is_one_of(url->path(), kAnimeProxyPaths)) {
    url = single_relayed_address(*url);
    if (!url || !is_plain_https(*url)) return std::nullopt;
  }
  if (!hosts.is_media_host(url->host())) return std::nullopt;
  return url;
}

std::optional<weburl::Url> framex_master_url(const json& item, const FramexHosts& hosts) {
  auto text = json_string_member(item, "url");
  if (!text) return std::nullopt;
  if (hosts.intro_address && *text == *hosts.intro_address) return master_from_subtitles(item, hosts);
  return unwrap_framex_proxy_url(*text, hosts);
}

Result<std::vector<ResolvedSource>> parse_framex_anime_reply(const json& reply, const StreamRequest& request,
                                                             const FramexHosts& hosts) {
  if (!is_requested_anime_reply(reply, request)) return std::unexpected(StreamErrorKind::NotFound);
  std::vector<ResolvedSource> candidates;
  const json* sources = json_member(reply, "sources");
  if (sources != nullptr && sources->is_array()) {
    // A set beside the list: a long reply must not cost a scan per element.
    std::unordered_set<std::string> masters;
    for (const auto& element : *sources) {
      if (json_string_member(element, "audio") != std::string_view(request.language)) continue;
      auto master = framex_master_url(element, hosts);
      if (!master || !is_anime_master(*master, hosts) || masters.contains(master->href())) continue;
      masters.insert(master->href());
      ResolvedSource candidate;
      candidate.provider = StreamProvider::FramexAnime;
      candidate.url = master->href();
      candidate.tracks = anime_tracks(element, hosts);
      candidate.details = parse_skip_times(element);
      candidate.candidate_key = fmt::format("{}:{}:{}", request.anilist_id, request.episode, master->path());
      candidate.language = request.language;
      candidates.push_back(std::move(candidate));
    }
  }
  if (candidates.empty()) return std::unexpected(StreamErrorKind::NotFound);
  return candidates;
}

std::optional<std::string> normalize_framex_movie_url(std::string_view text, const FramexHosts& hosts) {
  auto url = resolve_against_first_mirror(text, hosts);
  if (!url) return std::nullopt;
  if (url->has_host()) {
    const bool mirror_proxy = !hosts.mirrors.empty() && url->host() == hosts.mirrors.front().host() &&
                              is_one_of(url->path(), kMovieProxyPaths);
    bool relay = false;
    for (const auto& host : hosts.relay_hosts) relay = relay || url->host() == host;
    if (mirror_proxy || relay) {
      url = single_relayed_address(*url);
      if (!url) return std::nullopt;
    }
  }
  if (!is_plain_https(*url) || platform::outbound::check_target_url(*url)) return std::nullopt;
  return url->href();
}

std::vector<ResolvedSource> parse_framex_movie_reply(const json& reply, std::uint32_t tmdb_id,
                                                     upstream::FramexServer server, const FramexHosts& hosts) {
  std::vector<const json*> order;
  json playlist_candidate;
  if (auto playlist = json_string_member(reply, "playlist")) {
    playlist_candidate = json{{"url", *playlist}, {"type", "hls"}};
    order.push_back(&playlist_candidate);
  }
  if (const json* sources = json_member(reply, "sources"); sources != nullptr && sources->is_array()) {
    for (const auto& element : *sources) order.push_back(&element);
  }

  std::vector<ResolvedSource> candidates;
  std::unordered_set<std::string> masters;
  for (const json* candidate : order) {
    if (candidates.size() >= kMaxMovieCandidates) break;
    if (!candidate->is_object() || candidate->empty()) continue;
    auto text = movie_candidate_address(*candidate);
    if (!text) continue;
    auto master = normalize_framex_movie_url(*text, hosts);
    if (!master) continue;
    if (const json* type = json_member(*candidate, "type"); type != nullptr && type->is_string() && *type != "hls") {
      continue;
    }
    if (masters.contains(*master)) continue;
    masters.insert(*master);
    ResolvedSource record;
    record.provider = static_cast<StreamProvider>(server);
    record.url = std::move(*master);
    record.details = parse_skip_times(*candidate);
    if (!record.details.server) record.details.server = std::string(framex_server_name(server));
    record.tracks = parse_framex_subtitles(*candidate, &reply, hosts);
    record.candidate_key = fmt::format("movie:{}", tmdb_id);
    candidates.push_back(std::move(record));
  }
  return candidates;
}

}  // namespace velto::framex
