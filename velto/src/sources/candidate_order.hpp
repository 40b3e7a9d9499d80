// Comes-before predicates for a stable sort of a provider's candidates and of
// its server rows.
#pragma once

#include "velto/src/sources/resolved_source.hpp"

#include <string_view>

namespace velto {

// Candidates without a master text first (they still have to be loaded), then
// the highest best variant height first; equal heights keep their order.
bool compare_by_best_variant(const ResolvedSource& a, const ResolvedSource& b);

// Server rows whose language (with "original" standing for the title's own
// language) is the wanted one come first; the rest keep their order.
struct OriginalFirst {
  std::string_view title_language;
  std::string_view wanted_language;

  bool operator()(std::string_view a, std::string_view b) const;
};

}  // namespace velto
