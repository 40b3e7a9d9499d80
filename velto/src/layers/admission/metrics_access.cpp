/*
 * Applies one of two exclusive rules: with a token configured only the authorization header
 * decides and the client's address is never looked at; without one the caller must be on loopback
 * and the request must carry no forwarding header.
 */
#include "velto/src/layers/admission/metrics_access.hpp"

#include <algorithm>

#include "platform/text/trim.hpp"

namespace velto {

namespace http = platform::http;

bool is_loopback(const IpAddress& address) {
  if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
  return address.to_v6().is_loopback();  // exactly ::1; the mapped form is not
}

bool metrics_access_allowed(const AdmissionState& state, const IpAddress& client,
                            const http::Request& request) {
  if (const auto& token = state.settings().metrics_token) {
    constexpr std::string_view kScheme = "Bearer ";
    auto auth = request.header(http::Field::authorization);
    if (!auth || auth->empty() || !platform::text::is_visible_ascii_or_tab(*auth) || !auth->starts_with(kScheme)) return false;
    const auto given = auth->substr(kScheme.size());
    // The loop below indexes both strings with one i, so their sizes must match first.
    if (given.size() != token->size()) return false;
    // Every byte is visited, so the time taken says nothing about where a
    // guess went wrong.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
      difference |= static_cast<unsigned char>(given[i] ^ (*token)[i]);
    }
    return difference == 0;
  }
  return is_loopback(client) && !request.header("forwarded") &&
         !request.header("x-forwarded-for") && !request.header("x-real-ip");
}

}  // namespace velto
