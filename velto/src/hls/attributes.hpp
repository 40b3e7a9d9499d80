// Attribute lists of HLS tags (BANDWIDTH=800000,CODECS="avc1.4d401f,mp4a.40.2")
// and the numbers in them. Read leniently: a piece without '=' is no
// attribute, a malformed number is no number, and nothing here fails. Keys and
// values are views into the caller's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velto::hls {

struct Attribute {
  std::string_view key;    // trimmed, case kept
  std::string_view value;  // trimmed, then every leading and trailing '"' removed

  friend bool operator==(const Attribute&, const Attribute&) = default;
};

// Walks an attribute list piece by piece without allocating. Commas inside
// double quotes belong to their value.
class AttributeCursor {
 public:
  explicit AttributeCursor(std::string_view list) : rest_(list) {}
  std::optional<Attribute> next();

 private:
  std::string_view rest_;
  bool done_ = false;
};

// Every attribute of the list, in text order, duplicates included.
std::vector<Attribute> parse_attribute_list(std::string_view list);

// The value of the first attribute named exactly `key`.
std::optional<std::string_view> attribute_value(std::string_view list, std::string_view key);

// Where the first `URI="` value of a line stands, so that a caller can replace
// it in place. The value is neither trimmed nor unescaped.
struct UriAttribute {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string_view value;

  friend bool operator==(const UriAttribute&, const UriAttribute&) = default;
};
std::optional<UriAttribute> find_uri_attribute(std::string_view line);

// Unsigned decimals as playlists write them: an optional single '+', then one
// or more ASCII digits, and no overflow.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);
std::optional<std::uint32_t> parse_decimal_u32(std::string_view text);

}  // namespace velto::hls
