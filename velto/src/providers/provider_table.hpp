// The extraction routine of every provider the program ships, by provider
// kind: what source resolution is built with at start-up.
#pragma once

#include "velto/src/resolve/source_resolution.hpp"

namespace velto {

ProviderTable shipped_provider_table();

}  // namespace velto
