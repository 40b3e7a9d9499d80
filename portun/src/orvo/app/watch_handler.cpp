#include "portun/src/orvo/app/watch_handler.hpp"

#include "portun/src/orvo/app/error_replies.hpp"
#include "portun/src/orvo/app/replies.hpp"
#include "portun/src/orvo/catalogue/proxy.hpp"

namespace orvo {

namespace http = platform::http;

boost::asio::awaitable<http::Response> get_watch_metadata(std::shared_ptr<MetadataState> state,
                                                          http::Request request) {
  std::optional<std::string> query;
  if (request.target().find('?') != std::string_view::npos) query = std::string(request.query());
  std::string path(request.path());
  auto document = co_await lookup_watch_catalogue(*state, std::move(path), std::move(query));
  if (!document) co_return error_reply(document.error());
  co_return json_response(*document, http::Status::ok, kCataloguePublic);
}

}  // namespace orvo
