// Query keys, separators and numbers at and past their bounds.
#include "velto/fuzz/mutation_tokens.hpp"

#include <array>

namespace velto::fuzz {
namespace {

// The size is written by hand: one too small fails to compile, while one too large leaves empty
// tokens at the end, which insert nothing when drawn.
constexpr std::array<std::string_view, 34> kTokens{
    "/stream/anikoto?", "/stream/s-2/", "&", "=", "?", "%", "%26", "%3D", "%FF", "+",
    "anilist_id=", "mal_id=", "episode=", "season=", "tmdb_id=", "media_type=tv&", "media_type=movie&",
    "language=sub&", "session=", "anikoto_episode_id=", "0", "4294967295", "18446744073709551616",
    "-1", "00000000000000000001", "\xE3\x80\x80", "&source_generation=", "&variant=", "&master_resource=",
    "&resource=", "&track=", "&layout=", "&discover_quality=2160p", "&provider="};

}  // namespace

// The span stays valid because the array has static storage.
std::span<const std::string_view> mutation_tokens() { return kTokens; }

}  // namespace velto::fuzz
