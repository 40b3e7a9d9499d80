/*
 * Runs one fuzz input through the reply and page readers of the framex, megaplay, megavid and movy
 * providers and of the skip times, and aborts when an answer breaks a rule. provider_replies first
 * reads the bytes as raw text, then tries them as JSON. The megaplay and megavid checks get the
 * text plus a pointer that is null when parsing failed, while the framex, movy and skip time
 * checks run only on parsed JSON. The checks bind what a reader returns, not whether it accepts
 * the input.
 */
#include "velto/src/providers/framex/reply_readers.hpp"
#include "velto/src/providers/framex/subtitle_list.hpp"
#include "velto/src/providers/megaplay/megaplay_page.hpp"
#include "velto/src/providers/megavid/megavid_page.hpp"
#include "velto/src/providers/movy/json_numbers.hpp"
#include "velto/src/providers/movy/media_lookup.hpp"
#include "velto/src/providers/movy/media_params.hpp"
#include "velto/src/providers/movy/movy_api.hpp"
#include "velto/src/providers/movy/sources_reply.hpp"
#include "velto/src/sources/skip_times.hpp"
#include "velto/tests/fuzz/entries.hpp"
#include "velto/tests/fuzz/invariant.hpp"
#include "velto/tests/providers/framex/framex_test_hosts.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>
#include <string_view>

namespace velto::fuzz {
namespace {

using upstream::FramexServer;

constexpr std::string_view kMegavidSite = "https://fake-megavid.net";
constexpr std::string_view kMegavidPage = "https://fake-megavid.net/mal/21/1/sub";

// The ids and the episode are fixed, so between calls only the language differs.
StreamRequest anime_request(std::string language) {
  StreamRequest request;
  request.anilist_id = 21;
  request.mal_id = 21;
  request.episode = 1;
  request.language = std::move(language);
  return request;
}

bool is_https(std::string_view address) { return address.starts_with("https://"); }

bool is_digits(std::string_view text) {
  // all_of is true for an empty range, so empty text is ruled out first.
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

void check_framex(const nlohmann::json& reply) {
  static const auto hosts = framex_test::hosts();
  for (const char* language : {"sub", "dub"}) {
    const auto candidates = framex::parse_framex_anime_reply(reply, anime_request(language), hosts);
    // No value means the reply was refused, which is fine; a list that is returned must hold at
    // least one candidate.
    if (!candidates) continue;
    require(!candidates->empty(), "a framex anime list without a candidate");
    for (const auto& candidate : *candidates) require(is_https(candidate.url), "a framex master that is not https");
  }
  const auto movies = framex::parse_framex_movie_reply(reply, 7, FramexServer::HogRider, hosts);
  require(movies.size() <= framex::kMaxMovieCandidates, "more framex movie candidates than allowed");
  for (const auto& movie : movies) require(is_https(movie.url), "a framex movie master that is not https");
  // One document fills both JSON arguments, because an input carries only one.
  const auto tracks = framex::parse_framex_subtitles(reply, &reply, hosts);
  require(tracks.size() <= framex::kMaxFramexTracks, "more framex tracks than allowed");
  for (const auto& track : tracks) require(is_https(track.src), "a framex track that is not https");
  if (const auto id = framex::parse_mapping_tmdb_id(reply, anime_request("sub"))) require(*id >= 1, "a zero movie id");
}

void check_megaplay(std::string_view page, const nlohmann::json* reply) {
  for (const auto& id : {megaplay::find_data_id(page), megaplay::find_data_realid(page)}) {
    require(!id || is_digits(*id), "a data id that is not digits");
  }
  const auto type = megaplay::find_player_settings_type(page);
  require(!type || *type == "sub" || *type == "dub", "a player type other than sub or dub");
  // Without JSON there is still a page to check, so this return comes after the page readers.
  if (reply == nullptr) return;
  const auto file = megaplay::find_hls_file_url(*reply);
  require(!file || is_https(*file), "a megaplay file that is not https");
}

void check_megavid(std::string_view page, const nlohmann::json* reply) {
  const auto source = megavid::extract_player_payload(page, kMegavidPage);
  // A source has to continue the page's own address with /source; whatever follows is left open.
  require(!source || source->starts_with(std::string(kMegavidPage) + "/source"), "a megavid source off the page");
  if (reply == nullptr) return;
  const auto candidate = megavid::parse_megavid_source_reply(*reply, kMegavidSite, kMegavidPage, "sub");
  require(!candidate || is_https(candidate->url), "a megavid master that is not https");
}

void check_movy(const nlohmann::json& reply) {
  const auto sources = parse_movy_sources_reply(reply, "en", "austin");
  require(sources.size() <= kMovySourcesRead + 1, "more movy sources than read");
  for (const auto& source : sources) require(is_https(source.address), "a movy source that is not https");

  const auto mapping = parse_anime_id_mappings(reply, anime_request("sub"));
  if (const auto* movie = std::get_if<MappedMovie>(&mapping)) require(movie->tmdb_id >= 1, "a zero mapped movie");
  // The id handed in must come back in the title: 1399 in, 1399 out.
  if (const auto episode = parse_tmdb_find_episode(reply, 1399)) {
    require(episode->title.tmdb_id == 1399, "a find episode of another show");
  }
  // A fixed clock value instead of the current time keeps a replayed input on the same path.
  const auto seed = read_movy_seed_reply(reply, std::chrono::steady_clock::time_point{});
  require(!seed || (!seed->seed.empty() && seed->seed.size() <= kMovySeedMaxBytes), "a seed of the wrong size");
  (void)json_u32(reply);
  const MovyMedia media{TitleKey{TitleKind::Movie, 7, 0}, 0};
  const MovyMedia show{TitleKey{TitleKind::Tv, 1399, 1}, 2};
  // One Movie and one Tv title, so that both kinds build a query; 6 and 9 pairs are both still
  // allowed.
  for (const auto& title : {media, show}) {
    const auto pairs = movy_media_params(title, reply, "berlin");
    require(!pairs || (pairs->size() >= 6 && pairs->size() <= 9), "a movy query of the wrong length");
  }
}

void check_skip_times(const nlohmann::json& reply) {
  const auto details = parse_skip_times(reply);
  require(!details.duration || (std::isfinite(*details.duration) && *details.duration > 0), "a bad duration");
  for (const auto& range : {details.intro, details.outro}) {
    // The start may be 0 but must lie below the end, so 30 to 30 fails. Comparisons with NaN are
    // false, so a NaN bound fails as well.
    require(!range || (range->start >= 0 && range->start < range->end), "a skip range that ends before it starts");
  }
}

// Pages, playlists and initialization segments are read as they come.
void check_raw(std::string_view text) {
  (void)movy_playlist_url(text);
  // Only returning matters here, so the answers are dropped. 1e308 lies close to the largest
  // double, about 1.8e308, so doubling it already gives infinity.
  for (const double expected : {0.0, 60.0, 1420.5, 1e308}) (void)media_playlist_fits_duration(text, expected);
  const auto bytes = std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  const auto language = mp4_audio_language(bytes);
  require(!language || !language->empty(), "an empty sound track language");
}

}  // namespace

int provider_replies(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_raw(text);
  const nlohmann::json reply = nlohmann::json::parse(text, nullptr, false);
  // The pointer refers to the local reply, which lives until the function returns.
  const nlohmann::json* json = reply.is_discarded() ? nullptr : &reply;
  check_megaplay(text, json);
  check_megavid(text, json);
  if (json == nullptr) return 0;
  check_framex(reply);
  check_movy(reply);
  check_skip_times(reply);
  return 0;
}

}  // namespace velto::fuzz

#ifdef NALVO_FUZZ_PROVIDER_REPLIES
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return velto::fuzz::provider_replies(data, size);
}
#endif
