#include "velto/src/providers/provider_table.hpp"

namespace velto {

ProviderTable shipped_provider_table() {
  ProviderTable table;
  return table;
}

}  // namespace velto
