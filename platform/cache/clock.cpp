#include "platform/cache/clock.hpp"

namespace platform::cache {

std::shared_ptr<const Clock> steady_clock() {
  static const auto clock = std::make_shared<const SteadyClock>();
  return clock;
}

}  // namespace platform::cache
