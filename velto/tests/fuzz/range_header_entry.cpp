/*
 * Checks the byte range parser and the content-range text on one fuzz input. range_header takes an
 * optional body length off the front, then tries the remaining value against a set of lengths and
 * the named one; check_range accepts a refusal and binds only the ranges that are returned.
 */
#include "velto/src/segments/byte_range.hpp"
#include "velto/tests/fuzz/entries.hpp"
#include "velto/tests/fuzz/invariant.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace velto::fuzz {
namespace {

// "<total>\n<value>" lets a seed name the body length it is about.
std::optional<std::uint64_t> leading_total(std::string_view& text) {
  const auto newline = text.find('\n');
  if (newline == std::string_view::npos) return std::nullopt;
  std::uint64_t total = 0;
  const auto line = text.substr(0, newline);
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), total);
  // The number has to fill the whole line, otherwise the text stays untouched. From 1000, a line
  // feed and bytes=0-99 come the total 1000 and the value bytes=0-99.
  if (error != std::errc{} || end != line.data() + line.size()) return std::nullopt;
  text.remove_prefix(newline + 1);
  return total;
}

void check_range(std::string_view value, std::uint64_t total) {
  const auto range = segments::parse_byte_range(value, total);
  if (!range) return;
  require(value.starts_with("bytes="), "a range from another unit");
  require(value.find(',') == std::string_view::npos, "a range out of a list");
  require(range->start <= range->end, "a range that ends before it starts");
  // The end is inclusive, so with 1000 bytes it is at most 999, and a total of 0 allows no range
  // at all.
  require(range->end < total, "a range past the body's end");
  const std::string header = segments::content_range_value(*range, total);
  require(header == "bytes " + std::to_string(range->start) + "-" + std::to_string(range->end) + "/" +
                        std::to_string(total),
          "a content-range that says another range");
}

}  // namespace

int range_header(const std::uint8_t* data, std::size_t size) {
  std::string_view value(reinterpret_cast<const char*>(data), size);
  const auto named = leading_total(value);
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // The two largest values provoke sums that would wrap past 64 bits; size is the length of the
  // whole input, with any total line.
  const std::array<std::uint64_t, 6> totals{0, 1, 1000, size, kMax - 1, kMax};
  for (const std::uint64_t total : totals) check_range(value, total);
  if (named) check_range(value, *named);
  return 0;
}

}  // namespace velto::fuzz

#ifdef NALVO_FUZZ_RANGE_HEADER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return velto::fuzz::range_header(data, size);
}
#endif
