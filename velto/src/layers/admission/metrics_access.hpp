// Who may read the engine's metrics: the holder of the configured bearer
// token, or without one, only a plainly local caller.
#pragma once

#include "platform/http/message.hpp"
#include "velto/src/layers/admission/client_table.hpp"

namespace velto {

bool is_loopback(const IpAddress& address);

bool metrics_access_allowed(const AdmissionState& state, const IpAddress& client,
                            const platform::http::Request& request);

}  // namespace velto
