// Every answer of the metadata API is a JSON document with the same five
// headers; the error bodies carry a cleaned message with the service's
// suffix. These are the stateless operations all handlers share.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "platform/http/message.hpp"

namespace orvo {

// Ends every message the service writes into an error body or a warning.
inline constexpr std::string_view kMessageSuffix = "... /\xE1\x90\xA0 - \xCB\x95 -\xE3\x83\x9E";
// Recognised and removed, never appended.
inline constexpr std::string_view kSelectionSuffix =
    "!! (\xCB\xB5\xE2\x97\x9D \xE2\xA9\x8A  \xE2\x97\x9C\xCB\xB5\xE3\x83\x9E";

inline constexpr std::string_view kNoStore = "no-store";
inline constexpr std::string_view kCataloguePublic = "public, max-age=300, stale-while-revalidate=600";

// Compact JSON with its content-type and cache-control. No other origin is
// granted access: only the app's own pages read these replies.
platform::http::Response json_response(const nlohmann::json& value, platform::http::Status status,
                                       std::string_view cache_control);

// 422 {"error": decorated message}, no-store.
platform::http::Response error_response(std::string_view message);

// 502: the members of `extra` when it is an object, and "error" (the decorated
// message, replacing one of `extra`), no-store.
platform::http::Response upstream_error_response(std::string_view message, nlohmann::json extra);

// {"code": code, "error": message} with the message as given (callers pass
// it decorated), no-store.
platform::http::Response watch_error_response(std::string message, std::string_view code,
                                              platform::http::Status status);

// Trailing white space (leading white space stays), then, repeatedly, either
// suffix with the white space before it, then trailing '.' and '!'.
std::string clean_error_message(std::string_view message);

// The cleaned message followed by the suffix.
std::string decorate_error_message(std::string_view message);

}  // namespace orvo
