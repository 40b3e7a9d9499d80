/*
 * Scales a provider's time budget in floating-point milliseconds and truncates only at the end, so
 * a scale of 0.5 turns 5 s into 2500 ms.
 */
#include "velto/src/providers/provider_context.hpp"

#include "velto/src/providers/provider_rules.hpp"

namespace velto {

std::chrono::milliseconds ProviderContext::budget(StreamProvider provider, const StreamRequest& request) const {
  auto full = std::chrono::duration<double, std::milli>(provider_budget(provider, request));
  return std::chrono::duration_cast<std::chrono::milliseconds>(full * constants.budget_scale);
}

}  // namespace velto
