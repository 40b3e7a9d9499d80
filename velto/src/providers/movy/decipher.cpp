#include "velto/src/providers/movy/decipher.hpp"

#include <nlohmann/json.hpp>

namespace velto {

namespace {

class ClosedDecipher final : public MovyDecipher {
 public:
  Result<nlohmann::json> decipher(std::string_view, std::string_view, std::uint32_t) const override {
    return std::unexpected(StreamErrorKind::Upstream);
  }
};

}  // namespace

std::shared_ptr<const MovyDecipher> closed_movy_decipher() { return std::make_shared<const ClosedDecipher>(); }

}  // namespace velto
