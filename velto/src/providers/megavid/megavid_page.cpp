#include "velto/src/providers/megavid/megavid_page.hpp"

#include "platform/text/json.hpp"
#include "platform/text/unicode.hpp"
#include "platform/text/weburl.hpp"
#include "velto/src/sources/json_members.hpp"
#include "velto/src/sources/skip_times.hpp"
#include "velto/src/sources/subtitle_tracks.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velto::megavid {

namespace {

namespace weburl = platform::weburl;

std::optional<std::string_view> payload_text(std::string_view page) {
  auto at = page.find("id=\"player-payload\"");
  if (at == std::string_view::npos) at = page.find("id='player-payload'");
  if (at == std::string_view::npos) return std::nullopt;
  const auto open_end = page.find('>', at);
  if (open_end == std::string_view::npos) return std::nullopt;
  const auto close = page.find("</script>", open_end + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return page.substr(open_end + 1, close - open_end - 1);
}

}  // namespace

std::vector<std::string> megavid_embed_urls(std::string_view site, const StreamRequest& request) {
  std::vector<std::string> urls;
  const std::string language = weburl::encode_path_segment(request.language);
  for (auto [kind, id] : {std::pair<std::string_view, std::int64_t>{"mal", request.mal_id}, {"ani", request.anilist_id}}) {
    if (id >= 1) urls.push_back(fmt::format("{}/{}/{}/{}/{}", site, kind, id, request.episode, language));
  }
  return urls;
}

std::optional<std::string> extract_player_payload(std::string_view page, std::string_view page_address) {
  auto text = payload_text(page);
  if (!text) return std::nullopt;
  auto payload = platform::json::parse_outside(*text);
  if (!payload) return std::nullopt;
  auto base = weburl::parse(page_address);
  if (!base) return std::nullopt;
  auto source = json_string_member(*payload, "sourceUrl");
  if (!source) return std::nullopt;
  auto url = weburl::parse(*source, *base);
  if (!url) return std::nullopt;
  const bool same_origin = !url->origin().empty() && url->origin() == base->origin();
  if (!same_origin || url->path() != std::string(base->path()) + "/source" || !url->username().empty() ||
      url->password() || url->fragment()) {
    return std::nullopt;
  }
  return url->href();
}

Result<ResolvedSource> parse_megavid_source_reply(const nlohmann::json& reply, std::string_view site,
                                                  std::string_view page_address, std::string_view language) {
  constexpr auto unable = StreamErrorKind::Upstream;
  if (!reply.is_object() || reply.empty()) return std::unexpected(unable);
  auto status = json_string_member(reply, "status");
  if (!status) return std::unexpected(unable);
  if (*status == "missing") return std::unexpected(StreamErrorKind::NotFound);
  if (*status != "ok") return std::unexpected(unable);
  auto text = json_string_member(reply, "source");
  if (!text) return std::unexpected(unable);
  auto master = weburl::parse(platform::unicode::trim_white_space(*text));
  if (!master || master->scheme() != "https" || !master->has_host() || !master->username().empty() ||
      master->password()) {
    return std::unexpected(unable);
  }
  if (json_string_member(reply, "type") != std::string_view("hls") && !master->path().ends_with(".m3u8")) {
    return std::unexpected(unable);
  }
  ResolvedSource source;
  source.provider = StreamProvider::Megavid;
  source.url = master->href();
  source.tracks = parse_subtitle_tracks(reply);
  source.details = parse_skip_times(reply);
  if (page_address.starts_with(site)) source.candidate_key = std::string(page_address.substr(site.size()));
  source.language = std::string(language);
  return source;
}

}  // namespace velto::megavid
