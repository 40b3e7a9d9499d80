// The seam through which the movy API's enciphered sources replies (asked
// for with "enc=2") become documents. The program ships only the closed
// step; whoever runs the engine against a service that enciphers injects
// their own.
#pragma once

#include "velto/src/errors/stream_error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

namespace velto {

// Turns the movy API's enciphered sources reply into the sources document,
// given the seed the request carried and the title's database id.
class MovyDecipher {
 public:
  virtual ~MovyDecipher() = default;
  virtual Result<nlohmann::json> decipher(std::string_view body, std::string_view seed,
                                          std::uint32_t tmdb_id) const = 0;
};

// The shipped step: no scheme is built in, so every reply is refused as
// Upstream and the providers that need it find nothing against the real
// service.
std::shared_ptr<const MovyDecipher> closed_movy_decipher();

}  // namespace velto
