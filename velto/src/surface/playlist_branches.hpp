// The three branches of the stream path that need the episode's source and
// its master playlist: the master address itself, and the two lookups that
// turn a "variant" or "master_resource" index back into an upstream playlist,
// loaded through the playlist cache. A lookup whose load fails as if the
// source had gone bad refreshes the source once and tries again.
#pragma once

#include "platform/http/message.hpp"
#include "velto/src/errors/stream_error.hpp"
#include "velto/src/resolve/source_resolution.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velto::surface {

using ResolutionHandle = std::shared_ptr<const SourceResolution>;

// A playlist an index named: its upstream address, the source used (after a
// refresh, the new one) and the text the playlist cache handed out.
struct PlaylistLookup {
  std::string address;
  SharedSource source;
  SharedText text;
};

// The source's master rewritten for the player, whatever generation the
// request carried: every address written carries the current one, and
// `anilist_values`, the request's "anilist_id" values as received. Starts the
// source's warm-up.
boost::asio::awaitable<Result<platform::http::Response>> serve_master_playlist(
    ResolutionHandle resolution, const StreamRequest& request, std::span<const std::string> anilist_values);

// The media playlist of variant `variant` (-1 or 0 for a master that is
// itself a media playlist). Stale when `generation` is given and is not the
// source's; Invalid for a variant the master does not have.
boost::asio::awaitable<Result<PlaylistLookup>> serve_variant_playlist(ResolutionHandle resolution,
                                                                      const StreamRequest& request,
                                                                      std::optional<std::uint64_t> generation,
                                                                      std::int32_t variant);

// The source's master itself, the index space of its own resources (its
// segments when it is a media playlist; its session key and data files when
// it is a master); as above.
boost::asio::awaitable<Result<PlaylistLookup>> serve_master_itself(ResolutionHandle resolution,
                                                                   const StreamRequest& request,
                                                                   std::optional<std::uint64_t> generation);

// The playlist of the master's tag `index` ("#EXT-X-MEDIA:" and
// "#EXT-X-I-FRAME-STREAM-INF:" URIs, in text order); as above.
boost::asio::awaitable<Result<PlaylistLookup>> resolve_master_resource(ResolutionHandle resolution,
                                                                       const StreamRequest& request,
                                                                       std::optional<std::uint64_t> generation,
                                                                       std::uint64_t index);

// A failure of a load or of a serving step that condemns the source rather
// than the one request.
constexpr bool calls_for_refresh(StreamErrorKind kind) {
  return kind == StreamErrorKind::NotFound || kind == StreamErrorKind::Upstream;
}

}  // namespace velto::surface
