// The unit, separators and offsets at and past the 64-bit bound.
#include "velto/fuzz/mutation_tokens.hpp"

#include <array>

namespace velto::fuzz {
namespace {

constexpr std::array<std::string_view, 16> kTokens{
    "bytes=", "Bytes=", "bytes=-", "-", ",", " ", "\t", "+", "0", "0-", "-0",
    "18446744073709551615", "18446744073709551616", "99999999999999999999999", "\n", "0x10"};

}  // namespace

std::span<const std::string_view> mutation_tokens() { return kTokens; }

}  // namespace velto::fuzz
