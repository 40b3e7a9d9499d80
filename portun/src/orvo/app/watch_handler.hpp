// GET "/api/watch/*path": every request under "/api/watch/", whether or not
// it names a catalogue route, goes to the catalogue lookup; its document is
// the answer, kept by the browser for a while, and its failure the error
// reply of that kind.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "platform/http/message.hpp"
#include "portun/src/orvo/state/state.hpp"

namespace orvo {

boost::asio::awaitable<platform::http::Response> get_watch_metadata(std::shared_ptr<MetadataState> state,
                                                                    platform::http::Request request);

}  // namespace orvo
