// The identity reply: every member always written (an absent value as null,
// an empty list as []), in name order.
#pragma once

#include <nlohmann/json.hpp>

#include "portun/src/orvo/records/identity_record.hpp"

namespace orvo {

nlohmann::json identity_json(const AnimeIdentity& identity);

}  // namespace orvo
