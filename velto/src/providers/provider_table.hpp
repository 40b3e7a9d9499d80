// The providers the program ships, one extraction routine per provider kind.
#pragma once

#include "velto/src/resolve/source_resolution.hpp"

namespace velto {

ProviderTable shipped_provider_table();

}  // namespace velto
