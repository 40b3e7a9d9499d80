// The metadata service's one table from what went wrong to what the client
// sees: status, text and, for the catalogue, its code; the body shape follows
// the route (the anime routes keep their normal members beside "error").
// Handlers return a kind; nothing else chooses an error status or text.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "platform/http/message.hpp"
#include "portun/src/orvo/errors/metadata_error.hpp"

namespace orvo {

struct ErrorReplyRow {
  MetadataError kind;
  platform::http::Status status;
  std::string_view message;  // before decoration
  std::string_view code;     // the catalogue's code; empty for the anime routes
};

const ErrorReplyRow& error_row(MetadataError kind);

// The reply of `kind`. `extra`: members kept beside "error" (the anime
// routes' normal shape, such as {"count": 3, "episodes": []}, or the
// unresolved identity's "ids"); when absent, the route's empty shape.
platform::http::Response error_reply(MetadataError kind, nlohmann::json extra = nullptr);

// The reply of a route whose outside service has no address: 503 with the
// code "NOT_CONFIGURED", a text naming `service`, the variables (any one of
// them would do) and where the README explains them, the variables again as
// "missing", and the members of the route's empty shape (that of
// `route_kind`, its "unavailable" kind).
platform::http::Response not_configured_reply(MetadataError route_kind, std::string_view service,
                                              const std::vector<std::string>& variables);

}  // namespace orvo
