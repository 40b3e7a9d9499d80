// Client admission as a layer: who the client is, whether it may read the
// metrics, and whether it has a token and a free slot for one more request.
#pragma once

#include <initializer_list>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/http/message.hpp"
#include "velto/src/layers/admission/client_table.hpp"

namespace velto {

// What the admission layer attaches to a request it lets through.
struct AdmittedClient {
  std::shared_ptr<ClientPermit> permit;
};

// Websocket when the first "upgrade" value is exactly "websocket" in any case.
PermitKind permit_kind(const platform::http::Request& request);

// Whether the server in front marked the request as the app's own
// (OwnPageCaller: it showed the launch secret); such requests are charged to
// the pages' own client. No header a caller sends counts.
bool from_own_page(const platform::http::Request& request);

// The response with its body bound to `permit`: the permit lives as long as
// the body does.
platform::http::Response hold_permit_in_body(platform::http::Response response,
                                             std::shared_ptr<ClientPermit> permit);

// The layer itself.
boost::asio::awaitable<platform::http::Response> admission_middleware(
    std::shared_ptr<AdmissionState> state, platform::http::Request request,
    const platform::http::Handler& next);

platform::http::Layer admission_layer(std::shared_ptr<AdmissionState> state);

}  // namespace velto
