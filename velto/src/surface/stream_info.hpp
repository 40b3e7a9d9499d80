// "/stream/info": what the player is about to play, read before it loads any
// playlist (qualities, audio renditions, subtitle tracks, marks, the serving
// provider), and the cheap probe the player sends once playback has started
// ("discover_quality=2160p"): is a 2160-line source available for the title?
#pragma once

#include "platform/http/message.hpp"
#include "velto/src/errors/stream_error.hpp"
#include "velto/src/resolve/source_resolution.hpp"
#include "velto/src/sources/resolved_source.hpp"
#include "velto/src/sources/stream_query.hpp"
#include "velto/src/sources/stream_request.hpp"
#include "velto/src/upstream/endpoints.hpp"

#include <nlohmann/json_fwd.hpp>

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace velto {

// The GET (and HEAD) handler. Counts the request in "requests" and holds one
// "active_requests" unit until the reply is built or the request is dropped;
// a failure is logged once and answered with its kind's reply.
boost::asio::awaitable<platform::http::Response> handle_stream_info(
    std::shared_ptr<const SourceResolution> resolution, platform::http::Request request);

// The reply for the read query, or why there is none. The query is read
// once, by the handler; what follows reads only what it gave.
boost::asio::awaitable<Result<platform::http::Response>> build_stream_response(
    std::shared_ptr<const SourceResolution> resolution, const StreamQuery& query);

// The full reply's document for `source`, the request's resolved source.
// `raw_anilist_values` are the request's "anilist_id" values as received,
// echoed into the tracks' local addresses; `endpoints` say which providers
// the server menu may offer.
nlohmann::json stream_info_document(const StreamRequest& request,
                                    std::span<const std::string> raw_anilist_values,
                                    const ResolvedSource& source, const upstream::Endpoints& endpoints);

// Display names of the configured providers that can serve the request, in
// race order.
nlohmann::json applicable_provider_names(const StreamRequest& request, const upstream::Endpoints& endpoints);

}  // namespace velto
