// GET "/api/watch/*path": every request under "/api/watch/", whether or not
// it names a catalogue route, goes to the catalogue proxy, whose reply is the
// answer as it stands.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "platform/http/message.hpp"
#include "portun/src/orvo/state/state.hpp"

namespace orvo {

boost::asio::awaitable<platform::http::Response> get_watch_metadata(std::shared_ptr<MetadataState> state,
                                                                    platform::http::Request request);

}  // namespace orvo
