// The two readers of outside JSON values that the whole metadata service
// shares: integers and texts as the outside services write them.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvo {

// An integer: a JSON integer that fits a signed 64-bit integer; a float, or
// a string holding a decimal number (white space around it allowed), that is
// whole and at most 2^53 - 1 in magnitude. Anything else: nothing.
std::optional<std::int64_t> json_integer(const nlohmann::json& value);

// A string's text trimmed of Unicode white space, when something is left.
std::optional<std::string_view> json_str(const nlohmann::json& value);

// The member `name` of an object, or null when `value` is not an object or
// has no such member (never the undefined behaviour of a const operator[]).
const nlohmann::json& member(const nlohmann::json& value, std::string_view name);

}  // namespace orvo
