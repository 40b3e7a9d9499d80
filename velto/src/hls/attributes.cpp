#include "velto/src/hls/attributes.hpp"

#include "platform/text/unicode.hpp"

#include <limits>

namespace velto::hls {
namespace {

// Ends at the first comma outside double quotes; a quote left open runs to
// the end of the list.
std::size_t piece_end(std::string_view rest) {
  bool quoted = false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '"') quoted = !quoted;
    else if (rest[i] == ',' && !quoted) return i;
  }
  return std::string_view::npos;
}

std::string_view strip_quotes(std::string_view value) {
  while (value.starts_with('"')) value.remove_prefix(1);
  while (value.ends_with('"')) value.remove_suffix(1);
  return value;
}

template <typename T>
std::optional<T> parse_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<T>(c - '0');
    if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
    value = static_cast<T>(value * 10 + digit);
  }
  return value;
}

}  // namespace

std::optional<Attribute> AttributeCursor::next() {
  while (!done_) {
    const std::size_t end = piece_end(rest_);
    std::string_view piece = rest_.substr(0, end);
    if (end == std::string_view::npos) {
      done_ = true;
      rest_ = {};
    } else {
      rest_.remove_prefix(end + 1);
    }
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) continue;
    return Attribute{
        .key = platform::unicode::trim_white_space(piece.substr(0, equals)),
        .value = strip_quotes(platform::unicode::trim_white_space(piece.substr(equals + 1))),
    };
  }
  return std::nullopt;
}

std::vector<Attribute> parse_attribute_list(std::string_view list) {
  std::vector<Attribute> out;
  AttributeCursor cursor(list);
  while (auto attribute = cursor.next()) out.push_back(*attribute);
  return out;
}

std::optional<std::string_view> attribute_value(std::string_view list, std::string_view key) {
  AttributeCursor cursor(list);
  while (auto attribute = cursor.next()) {
    if (attribute->key == key) return attribute->value;
  }
  return std::nullopt;
}

std::optional<UriAttribute> find_uri_attribute(std::string_view line) {
  constexpr std::string_view opening = "URI=\"";
  const std::size_t found = line.find(opening);
  if (found == std::string_view::npos) return std::nullopt;
  const std::size_t start = found + opening.size();
  const std::size_t end = line.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return UriAttribute{.start = start, .end = end, .value = line.substr(start, end - start)};
}

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  return parse_decimal<std::uint64_t>(text);
}

std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) {
  return parse_decimal<std::uint32_t>(text);
}

}  // namespace velto::hls
