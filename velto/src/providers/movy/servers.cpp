#include "velto/src/providers/movy/servers.hpp"

#include "velto/src/sources/candidate_order.hpp"

#include <algorithm>

namespace velto {

std::vector<MovyServer> movy_servers_for_language(std::string_view wanted, std::string_view original) {
  std::vector<MovyServer> rows;
  rows.reserve(MOVY_SERVERS.size());
  for (const auto& row : MOVY_SERVERS) {
    if (row.language == kOriginalLanguage || row.language == wanted) rows.push_back(row);
  }
  const OriginalFirst first{.title_language = original, .wanted_language = wanted};
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const MovyServer& a, const MovyServer& b) { return first(a.language, b.language); });
  return rows;
}

bool is_movy_server_name(std::string_view name) {
  return std::ranges::any_of(MOVY_SERVERS, [&](const MovyServer& row) { return row.name == name; });
}

}  // namespace velto
