// The name=value pairs of a query string, read the way
// application/x-www-form-urlencoded reads them: split at '&', empty pieces
// skipped, each piece split at its first '=' (a piece without one has an
// empty value). Every pair is kept, repeated names included, in input order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::weburl {

// One piece as it stands in the text: nothing decoded yet.
struct RawFormPair {
  std::string_view name;
  std::string_view value;
};

// The pieces one at a time, undecoded, so a reader can decode only what it
// looks at (a query may carry long values, such as a relayed address, that
// most readers skip). Views into the text given, which must outlive this.
class FormPieces {
 public:
  explicit FormPieces(std::string_view query) : rest_(query) {}

  std::optional<RawFormPair> next();

 private:
  std::string_view rest_;
};

// Every pair, name and value decoded by form_decode ('+' as a space, %XX
// decoded, bad UTF-8 replaced by U+FFFD).
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);

}  // namespace platform::weburl
