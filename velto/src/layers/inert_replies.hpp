// The engine's replies are read by the app's own pages only (the server
// refuses other origins before they get here), so none of them opens itself
// to other origins, and none can become a page: every body is taken for the
// type it is sent as, and one opened as a document runs nothing.
#pragma once

#include <string_view>

#include "platform/http/message.hpp"

namespace velto {

inline constexpr std::string_view kInertContentPolicy = "default-src 'none'; sandbox";

// Outermost engine layer: strips any cross-origin grant and adds
// "x-content-type-options: nosniff" and the inert content policy to every
// reply, refusals of the other layers included. A preflight (OPTIONS) is
// answered here with an empty reply that grants nothing.
platform::http::Handler inert_replies_layer(platform::http::Handler inner);

}  // namespace velto
