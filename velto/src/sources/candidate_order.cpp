/*
 * Compares candidates by whether their master is loaded and then by its best variant height, and
 * server rows by language; both comparisons are strict, which a stable sort needs.
 */
#include "velto/src/sources/candidate_order.hpp"

#include "velto/src/hls/variants.hpp"

namespace velto {

namespace {

std::string_view text_of(const SharedText& text) { return text ? std::string_view(*text) : std::string_view(); }

}  // namespace

bool compare_by_best_variant(const ResolvedSource& a, const ResolvedSource& b) {
  const bool a_empty = text_of(a.master_text).empty();
  const bool b_empty = text_of(b.master_text).empty();
  if (a_empty != b_empty) return a_empty;
  // With both texts empty the two heights are equal, so neither candidate comes before the other.
  return hls::best_variant(text_of(a.master_text)).height > hls::best_variant(text_of(b.master_text)).height;
}

bool OriginalFirst::operator()(std::string_view a, std::string_view b) const {
  auto effective = [&](std::string_view language) {
    return language == "original" ? title_language : language;
  };
  return effective(a) == wanted_language && effective(b) != wanted_language;
}

}  // namespace velto
