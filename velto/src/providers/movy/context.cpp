#include "velto/src/providers/movy/context.hpp"

#include <nlohmann/json.hpp>

namespace velto {

namespace {

std::chrono::milliseconds times(std::chrono::milliseconds limit, double factor) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double, std::milli>(limit) * factor);
}

}  // namespace

MovyTimings MovyTimings::scaled(double factor) const {
  MovyTimings t = *this;
  for (auto* limit : {&t.entry_margin, &t.race_limit, &t.attempt_limit, &t.json_limit, &t.request_deadline,
                      &t.sources_try_limit, &t.variant_limit, &t.close_after, &t.close_after_uhd}) {
    *limit = times(*limit, factor);
  }
  return t;
}

std::optional<std::string> MovyContext::base(upstream::Endpoint endpoint) const {
  const auto& url = provider_context.endpoints.get(endpoint);
  if (!url) return std::nullopt;
  std::string text = url->without_fragment();
  if (auto query = text.find('?'); query != std::string::npos) text.resize(query);
  while (text.ends_with('/')) text.pop_back();
  return text;
}

}  // namespace velto
