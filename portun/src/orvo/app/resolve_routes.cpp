#include "portun/src/orvo/app/resolve_routes.hpp"

#include <string>

#include "platform/text/json.hpp"
#include "portun/src/orvo/app/error_replies.hpp"
#include "portun/src/orvo/app/replies.hpp"
#include "portun/src/orvo/identity/identity_json.hpp"
#include "portun/src/orvo/identity/identity_lookup.hpp"
#include "portun/src/orvo/identity/resolve_request.hpp"
#include "portun/src/orvo/identity/resolve_stream.hpp"

namespace orvo {

namespace asio = boost::asio;
namespace http = platform::http;

namespace {

// Arrays and objects nested this deep are read; one level more is refused.
constexpr std::size_t kBodyNesting = 127;

asio::awaitable<http::Response> answer_identity(MetadataState& state, const nlohmann::json& value) {
  const auto request = parse_resolve_request(value);
  if (!request) co_return error_reply(MetadataError::invalid_identity_request);
  const auto identity = co_await resolve_identity_cached(state, *request);
  if (!identity) {
    co_return error_reply(MetadataError::identity_unresolved, {{"ids", write_ids_json(canonical_ids(*request))}});
  }
  co_return json_response(identity_json(*identity), http::Status::ok, kNoStore);
}

// The address is always anikoto's, and ready: nothing is asked outside.
http::Response answer_stream(const nlohmann::json& value) {
  const auto address = build_stream_address(value);
  if (!address) return error_reply(address.error());
  return json_response({{"source", "anikoto"}, {"status", "ready"}, {"velto_url", *address}}, http::Status::ok,
                       kNoStore);
}

}  // namespace

asio::awaitable<http::Response> post_anime_resolve(std::shared_ptr<MetadataState> state, http::Request request) {
  const bool stream = request.path().ends_with("resolve-stream");
  const MetadataError refused = stream ? MetadataError::invalid_stream_request : MetadataError::invalid_identity_request;
  const auto text = co_await http::read_all(*request.body, kResolveBodyLimit);
  if (!text) co_return error_reply(refused);
  const auto value = platform::json::parse_outside(*text, kBodyNesting);
  if (!value) co_return error_reply(refused);
  if (stream) co_return answer_stream(*value);
  co_return co_await answer_identity(*state, *value);
}

void add_anime_resolve_routes(http::Router& router, const std::shared_ptr<MetadataState>& state) {
  const http::Handler handler = [state](http::Request request) {
    return post_anime_resolve(state, std::move(request));
  };
  router.route("/api/anime/resolve-stream", http::Methods::post(handler));
  router.route("/api/anime/identity/resolve", http::Methods::post(handler));
}

}  // namespace orvo
