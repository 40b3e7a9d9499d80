// The providers the shipped engine races, one extraction routine per provider
// kind. A provider whose outside addresses are not configured finds nothing.
#pragma once

#include "velto/src/resolve/source_resolution.hpp"

namespace velto {

ProviderTable shipped_provider_table();

}  // namespace velto
