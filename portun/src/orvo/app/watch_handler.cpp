#include "portun/src/orvo/app/watch_handler.hpp"

#include "portun/src/orvo/catalogue/proxy.hpp"

namespace orvo {

boost::asio::awaitable<platform::http::Response> get_watch_metadata(std::shared_ptr<MetadataState> state,
                                                                    platform::http::Request request) {
  std::optional<std::string> query;
  if (request.target().find('?') != std::string_view::npos) query = std::string(request.query());
  co_return co_await watch_catalogue_proxy(std::move(state), std::string(request.path()), std::move(query));
}

}  // namespace orvo
