#include "velto/src/segments/serve_segment.hpp"

namespace velto {

// Stand-ins until the delivery pipeline is wired: nothing is served yet.
boost::asio::awaitable<SegmentOutcome> serve_segment(std::shared_ptr<const SourceResolution>,
                                                     std::string_view, std::string_view,
                                                     const platform::http::Request&, StreamProvider, bool) {
  co_return std::unexpected(StreamErrorKind::NotFound);
}

boost::asio::awaitable<SegmentOutcome> serve_playlist_resource(std::shared_ptr<const SourceResolution>,
                                                               SharedSource, std::string_view, SharedText,
                                                               const platform::http::Request&, std::size_t) {
  co_return std::unexpected(StreamErrorKind::NotFound);
}

void spawn_master_warmup(std::shared_ptr<const SourceResolution>, SharedSource) {}

}  // namespace velto
