#include "portun/src/orvo/app/replies.hpp"

#include "platform/text/json.hpp"

namespace orvo {

namespace http = platform::http;

http::Response json_response(const nlohmann::json& value, http::Status status, std::string_view cache_control) {
  http::Response response = http::Response::json(status, platform::json::dump_compact(value));
  response.set(http::Field::cache_control, cache_control);
  return response;
}

http::Response error_response(std::string_view message) {
  return json_response({{"error", decorate_error_message(message)}}, http::Status::unprocessable_entity, kNoStore);
}

http::Response upstream_error_response(std::string_view message, nlohmann::json extra) {
  nlohmann::json body = extra.is_object() ? std::move(extra) : nlohmann::json::object();
  body["error"] = decorate_error_message(message);
  return json_response(body, http::Status::bad_gateway, kNoStore);
}

http::Response watch_error_response(std::string message, std::string_view code, http::Status status) {
  return json_response({{"code", code}, {"error", std::move(message)}}, status, kNoStore);
}

}  // namespace orvo
