/*
 * Carries a RoutePolicy from registration to request: route_options stores it as a tag, and
 * route_policy finds it again by its type.
 */
#include "velto/src/layers/route_policy.hpp"

namespace velto {

platform::http::RouteOptions route_options(RoutePolicy policy, std::optional<std::size_t> body_limit) {
  platform::http::RouteOptions options{.body_limit = body_limit};
  options.tags.insert(policy);
  return options;
}

const RoutePolicy& route_policy(const platform::http::Request& request) {
  // Static, because a reference to it is returned.
  static constexpr RoutePolicy kDefaults{};
  const auto* policy = request.route_tag<RoutePolicy>();
  return policy ? *policy : kDefaults;
}

}  // namespace velto
