// JSON structure and the keys the providers' readers look for.
#include "velto/fuzz/mutation_tokens.hpp"

#include <array>

namespace velto::fuzz {
namespace {

constexpr std::array<std::string_view, 22> kTokens{
    "{", "}", "[", "]", ":", ",", "\"", "true", "null", "1e309", "-0", "\\u0000", "\\ud800",
    "{\"tracks\":[", "\"label\":", "\"kind\":\"captions\",", "\"file\":",
    "{\"file\":\"https://s.fake-media.net/a.vtt\"}", "\"lang\":\"English\",", "\"quality\":\"1080p\",",
    "\"default\":true,", "\xFF"};

}  // namespace

std::span<const std::string_view> mutation_tokens() { return kTokens; }

}  // namespace velto::fuzz
