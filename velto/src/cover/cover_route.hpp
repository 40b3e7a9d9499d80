// "/!cover!/*key": the title pictures the catalogue shows, fetched once from
// an allow-listed image host and then answered from memory ("X-Cache: HIT"),
// from the cover folder on disk ("DISK") or, the first time, from the host
// ("MISS"). There is no coalescing, no byte ranges and no logging: a cover is
// small, and a failure is only a plain-text reply that nothing keeps.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "platform/http/message.hpp"
#include "platform/text/weburl.hpp"

namespace velto {
class EngineState;
}

namespace velto::cover {

// The route's handler: the key check, then the cover. The query (the page's
// "image-retry" counter) is never read, so a retry reaches the same entries.
// The state is shared so that it outlives the request, whatever happens to
// the router meanwhile.
boost::asio::awaitable<platform::http::Response> proxy_cover_request(std::shared_ptr<EngineState> state,
                                                                     platform::http::Request request);

// The cover of `target` for a client that sent `request_headers` (of which
// only "accept" is read). Never fails: every failure is its reply.
boost::asio::awaitable<platform::http::Response> serve_cover(EngineState& state, const platform::weburl::Url& target,
                                                             const boost::beast::http::fields& request_headers);

}  // namespace velto::cover
