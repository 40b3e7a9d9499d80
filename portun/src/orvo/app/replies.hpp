// Every answer of the metadata API is a JSON document with the same five
// headers; the error bodies carry a cleaned message with the service's
// suffix. These are the stateless operations all handlers share.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "platform/http/message.hpp"
#include "portun/src/orvo/errors/messages.hpp"

namespace orvo {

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

}  // namespace orvo
