// Query keys of the catalogue and anime routes, separators, escapes and
// numbers at and past their bounds.
#include "velto/fuzz/mutation_tokens.hpp"

#include <array>

namespace velto::fuzz {
namespace {

constexpr std::array<std::string_view, 32> kTokens{
    "&", "=", "+", "%", "%2", "%26", "%3D", "%25", "%FF", "%C3%A9", "%E2%80%8B", "\xE3\x80\x80", "q=", "type=movie&",
    "type=tv&", "id=", "season=", "page=", "category=trending&", "genre=", "year=", "sort=", "min_rating=",
    "count_only=", "0", "500", "501", "4294967295", "4294967296", "9999", "10.5", "000000000000001"};

}  // namespace

std::span<const std::string_view> mutation_tokens() { return kTokens; }

}  // namespace velto::fuzz
