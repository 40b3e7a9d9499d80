#include "portun/src/orvo/app/replies.hpp"

#include "platform/text/json.hpp"
#include "platform/text/trim.hpp"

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

std::string clean_error_message(std::string_view message) {
  std::string_view text = platform::text::trim_white_space_end(message);
  for (;;) {
    if (text.ends_with(kMessageSuffix)) {
      text.remove_suffix(kMessageSuffix.size());
    } else if (text.ends_with(kSelectionSuffix)) {
      text.remove_suffix(kSelectionSuffix.size());
    } else {
      break;
    }
    text = platform::text::trim_white_space_end(text);
  }
  while (!text.empty() && (text.back() == '.' || text.back() == '!')) text.remove_suffix(1);
  return std::string(text);
}

std::string decorate_error_message(std::string_view message) {
  std::string text = clean_error_message(message);
  text += kMessageSuffix;
  return text;
}

}  // namespace orvo
