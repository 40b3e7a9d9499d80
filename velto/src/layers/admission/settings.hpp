// What the environment configures of client admission, read once at start-up.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/env.hpp"
#include "velto/src/layers/admission/client_address.hpp"

namespace velto {

enum class PermitKind : std::uint8_t { request = 0, websocket = 1 };

inline std::size_t index_of(PermitKind kind) { return static_cast<std::size_t>(kind); }

struct AdmissionSettings {
  std::vector<IpAddress> trusted_proxies;
  std::optional<std::string> metrics_token;  // never empty when present
  std::uint64_t requests_per_second = 100;
  std::uint64_t burst = 400;
  std::array<std::uint64_t, 2> max_in_flight = {64, 16};  // indexed by PermitKind
};

// A positive whole number from the variable, else `fallback` (unset,
// malformed and 0 all give the fallback; the last two with a warning).
std::uint64_t env_u64_or(const platform::env::Lookup& env, std::string_view name,
                         std::uint64_t fallback);

AdmissionSettings load_admission_settings(const platform::env::Lookup& env);

}  // namespace velto
