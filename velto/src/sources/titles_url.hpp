// Addresses found in the replies of the titles service and of movy, made
// absolute against the service's base address and held to what the engine
// may fetch.
#pragma once

#include "platform/text/weburl.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velto {

// The trimmed text resolved against `base` (absolute, scheme-relative or
// relative alike); none unless the result is https without credentials,
// without a port other than 443, without a fragment (even an empty one) and
// accepted by the outbound target policy. The result is the serialisation.
std::optional<std::string> resolve_titles_url(std::string_view text, const platform::weburl::Url& base);

}  // namespace velto
