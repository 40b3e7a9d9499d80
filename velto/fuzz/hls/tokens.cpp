// Tags, attributes and addresses that lead the playlist readers into their
// branches: variants and their addresses, renditions, keys, quoted values.
#include "velto/fuzz/mutation_tokens.hpp"

#include <array>

namespace velto::fuzz {
namespace {

constexpr std::array<std::string_view, 30> kTokens{
    "#EXTM3U\n", "#EXT-X-STREAM-INF:", "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=1280x720\n",
    "#EXT-X-MEDIA:TYPE=AUDIO,", "#EXT-X-MEDIA:TYPE=SUBTITLES,", "GROUP-ID=\"aud\",", "NAME=\"English\",",
    "LANGUAGE=\"ja\",", "DEFAULT=YES,", "URI=\"", "\"", ",", "=", "#EXTINF:4.000,\n",
    "#EXT-X-KEY:METHOD=AES-128,", "#EXT-X-MAP:URI=\"init.mp4\"\n", "#EXT-X-ENDLIST\n", "# comment\n",
    "\r\n", "\n", std::string_view("\0", 1), "\xEF\xBB\xBF", "https://", "//", "../", "?token=a%2",
    "seg 1.ts", "\xE3\x80\x80", "RESOLUTION=3840x2160,", "#ext-x-stream-inf:"};

}  // namespace

std::span<const std::string_view> mutation_tokens() { return kTokens; }

}  // namespace velto::fuzz
