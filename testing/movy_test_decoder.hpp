// The decipher step of the tests and the testbed: the way back of the test
// scheme the fake movy API enciphers its sources replies with (see
// fake_movy_service.hpp). Header-only, so the fakes' library needs nothing of
// the engine; whoever includes it links the engine already.
#pragma once

#include "platform/text/json.hpp"
#include "testing/fake_movy_service.hpp"
#include "velto/src/providers/movy/decipher.hpp"

#include <nlohmann/json.hpp>

#include <memory>

namespace nalvo::testing {

class MovyTestDecipher final : public velto::MovyDecipher {
 public:
  std::expected<nlohmann::json, velto::StreamErrorKind> decipher(std::string_view body, std::string_view seed,
                                                                 std::uint32_t tmdb_id) const override {
    auto plain = movy_test_decipher(body, seed, tmdb_id);
    if (!plain) return std::unexpected(velto::StreamErrorKind::Upstream);
    auto document = platform::json::parse_outside(*plain);
    if (!document) return std::unexpected(velto::StreamErrorKind::Upstream);
    return std::move(*document);
  }
};

inline std::shared_ptr<const velto::MovyDecipher> movy_test_decoder() {
  return std::make_shared<const MovyTestDecipher>();
}

}  // namespace nalvo::testing
