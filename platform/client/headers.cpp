// Header fields of outbound requests and their answers, and the error names.
#include "platform/client/client.hpp"

#include <algorithm>

namespace platform::client {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

}  // namespace

Headers::Headers(std::initializer_list<Field> fields) : fields_(fields) {}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (same_name(f.name, name)) return std::string_view(f.value);
  }
  return std::nullopt;
}

void Headers::set(std::string name, std::string value) {
  remove(name);
  fields_.push_back({std::move(name), std::move(value)});
}

void Headers::add(std::string name, std::string value) {
  fields_.push_back({std::move(name), std::move(value)});
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return same_name(f.name, name); });
}

std::string_view to_string(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::invalid_request: return "invalid_request";
    case ErrorKind::resolve: return "resolve";
    case ErrorKind::no_such_host: return "no_such_host";
    case ErrorKind::refused_host: return "refused_host";
    case ErrorKind::refused_address: return "refused_address";
    case ErrorKind::connect: return "connect";
    case ErrorKind::tls: return "tls";
    case ErrorKind::timeout: return "timeout";
    case ErrorKind::redirect: return "redirect";
    case ErrorKind::too_many_redirects: return "too_many_redirects";
    case ErrorKind::protocol: return "protocol";
    case ErrorKind::body: return "body";
    case ErrorKind::body_too_large: return "body_too_large";
    case ErrorKind::late_piece: return "late_piece";
    case ErrorKind::cancelled: return "cancelled";
    case ErrorKind::internal: return "internal";
  }
  return "unknown";
}

}  // namespace platform::client
