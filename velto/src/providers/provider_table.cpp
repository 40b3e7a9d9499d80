#include "velto/src/providers/provider_table.hpp"

#include "velto/src/providers/movy/movy_provider.hpp"

namespace velto {

ProviderTable shipped_provider_table() {
  ProviderTable table;
  table[provider_index(StreamProvider::Movy)] = movy_extraction(closed_movy_decipher());
  return table;
}

}  // namespace velto
