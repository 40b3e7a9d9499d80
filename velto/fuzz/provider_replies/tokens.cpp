// JSON structure and the members the providers' readers look for, the page
// markers their text searches meet, and the MP4 box names of a sound track.
#include "velto/fuzz/mutation_tokens.hpp"

#include <array>

namespace velto::fuzz {
namespace {

constexpr std::array<std::string_view, 52> kTokens{
    "{", "}", "[", "]", ":", ",", "\"", "true", "null", "1e309", "-1", "4294967296", "\"21\"", "\\u0000",
    "\"success\":true,", "\"audio\":\"dub\",", "\"provider\":\"goblin_dub\",", "\"meta\":{\"id\":21},",
    "\"sources\":[", "\"url\":", "\"file\":", "\"playlist\":", "\"subtitles\":[", "\"lang\":\"English\",",
    "\"https://hls.fake-framex.net/manifest/a/master.m3u8\"",
    "\"https://api.fake-framex.net/anime/api/proxy?url=https%3A%2F%2Fhls.fake-framex.net%2Fm.m3u8\"",
    "\"intro\":[0,90],", "\"outro\":{\"start\":\"1300\",\"end\":1390},", "\"duration\":\"1420.5\",",
    "\"mappings\":{", "\"themoviedb_id\":", "\"type\":\"MOVIE\",", "\"tv_episode_results\":[", "\"show_id\":",
    "\"seed\":\"", "\"ttlMs\":", "\"status\":\"ok\",", "\"sourceUrl\":\"", "data-id=\"", "data-realid=\"",
    "\"type\":\"sub\"", "id=\"player-payload\">", "</script>", "#EXT-X-ENDLIST\n", "#EXTINF:4,\n",
    "moov", "trak", "mdia", "mdhd", "hdlr", "soun", std::string_view("\0\0\0\x08", 4)};

}  // namespace

std::span<const std::string_view> mutation_tokens() { return kTokens; }

}  // namespace velto::fuzz
