// The error replies of one stream request, in its own words: a movie is never
// called an episode, a dub that no provider has is marked as such, and a
// request that no configured provider could serve says which variables would
// give it one instead of racing providers that would each answer "not found".
#pragma once

#include "platform/http/message.hpp"
#include "velto/src/errors/error_replies.hpp"
#include "velto/src/errors/stream_error.hpp"
#include "velto/src/sources/stream_request.hpp"
#include "velto/src/upstream/endpoints.hpp"

#include <optional>

namespace velto {

StreamSubject subject_of(const StreamRequest& request);

// The reply of a request that failed with `kind`.
platform::http::Response request_error_response(const StreamRequest& request, StreamErrorKind kind);

// The not-configured refusal when no provider the request is raced over has
// its address; none when one has.
std::optional<platform::http::Response> not_configured_reply(const StreamRequest& request,
                                                              const upstream::Endpoints& endpoints);

}  // namespace velto
