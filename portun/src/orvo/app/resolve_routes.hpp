// POST "/api/anime/identity/resolve" and POST "/api/anime/resolve-stream":
// one handler that reads the body once (at most 64 KiB, whatever its content
// type) and then answers the identity or the stream address.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string_view>

#include "platform/http/message.hpp"
#include "platform/http/router.hpp"
#include "portun/src/orvo/state/state.hpp"

namespace orvo {

inline constexpr std::size_t kResolveBodyLimit = 65'536;

// The route is decided by the request's path: a stream request when it ends
// with "resolve-stream", an identity request otherwise.
boost::asio::awaitable<platform::http::Response> post_anime_resolve(std::shared_ptr<MetadataState> state,
                                                                    platform::http::Request request);

// Registers both routes, POST only.
void add_anime_resolve_routes(platform::http::Router& router, const std::shared_ptr<MetadataState>& state);

}  // namespace orvo
