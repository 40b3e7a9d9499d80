// Identifiers in the replies of the movy services and the movie database,
// which write them as numbers one day and as digit strings the next.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace velto {

// An integer written without fraction or exponent from 0 to 2^32 - 1, or a
// string of one optional '+' and decimal digits whose value fits; else none.
std::optional<std::uint32_t> json_u32(const nlohmann::json& value);

// The same for a member that may be missing (null pointer).
std::optional<std::uint32_t> json_u32(const nlohmann::json* value);

}  // namespace velto
