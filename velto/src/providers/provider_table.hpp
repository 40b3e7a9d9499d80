// The extraction routine of every provider the program ships, by provider
// kind: what source resolution is built with at start-up.
#pragma once

#include "velto/src/providers/movy/decipher.hpp"
#include "velto/src/providers/provider_context.hpp"

#include <memory>

namespace velto {

// Every provider, the movy sources replies (movy itself and framex movie
// servers 0 and 1) read through `decipher`.
ProviderTable provider_table_with(std::shared_ptr<const MovyDecipher> decipher);

// The table with the closed decipher step.
ProviderTable shipped_provider_table();

}  // namespace velto
