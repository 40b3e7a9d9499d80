// Base64url symbols and padding, and the address pieces a target check looks
// at once the key is decoded: schemes, credentials, ports, dotted and
// bracketed hosts, escapes.
#include "velto/fuzz/mutation_tokens.hpp"

#include <array>

namespace velto::fuzz {
namespace {

constexpr std::array<std::string_view, 26> kTokens{
    "=", "==", "-", "_", "+", "/", "A", "JhU", "https://", "http://", "https:///", "anilist.co", "graphql.anilist.co",
    "kitsu.io", "@", ":443", ":0", "[::1]", "127.0.0.1", "%2E", "%", "\xEF\xBC\x8E", "\\", "#", "?", "\xC3"};

}  // namespace

std::span<const std::string_view> mutation_tokens() { return kTokens; }

}  // namespace velto::fuzz
