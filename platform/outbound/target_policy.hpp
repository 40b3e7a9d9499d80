// The one judgement of where an outbound request may go: web schemes on
// ordinary ports, no credentials, no local or reserved names, and public
// addresses only. Pure functions: the stream engine and the metadata service,
// their request steps, redirect policies, proxy routes and the name resolver
// all ask the same questions here.
#pragma once

#include "platform/base/env.hpp"

#include "platform/base/error.hpp"
#include "platform/text/weburl.hpp"

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::outbound {

inline constexpr std::string_view kUnsupportedScheme = "unsupported target scheme... /ᐠ - ˕ -マ";
inline constexpr std::string_view kCredentials = "target credentials are not allowed... /ᐠ - ˕ -マ";
inline constexpr std::string_view kPrivilegedPort =
    "privileged target port is not allowed... /ᐠ - ˕ -マ";
inline constexpr std::string_view kHostMissing = "target host is missing... /ᐠ - ˕ -マ";
inline constexpr std::string_view kReservedTarget = "reserved target hostname... /ᐠ - ˕ -マ";
inline constexpr std::string_view kNotPublic = "target address is not public... /ᐠ - ˕ -マ";
inline constexpr std::string_view kReservedHostname = "reserved hostname... /ᐠ - ˕ -マ";

// The form in which the resolver hands failures to the HTTP client: a system
// error code (permission denied, not found, the lookup's own) and a message.
using IoError = platform::Error<std::error_code>;

// Nothing when the target may be fetched, else the refusal text.
std::optional<std::string_view> check_target_url(const platform::weburl::Url& url);

// Nothing for an acceptable name; permission denied with "reserved hostname..."
// for "localhost", names under .localhost, .local, .internal and .home.arpa,
// and names made only of dots.
std::optional<IoError> check_reserved_hostname(std::string_view host);

bool is_public_ip(const boost::asio::ip::address& address);
bool is_public_ipv4(const boost::asio::ip::address_v4& address);
bool is_public_ipv6(const boost::asio::ip::address_v6& address);

// Whether a configured address must also be a target the policy above
// accepts: the stream engine's must; the metadata service, which reaches
// only the addresses its configuration names, takes any host.
enum class EndpointTargets : std::uint8_t { public_only, any };

// The check a configured outside base address passes (an endpoints table
// entry): https, no credentials, no query or fragment, a host, and (unless
// `targets` is any) a target the policy above accepts. The error's message
// says what is wrong.
platform::Result<platform::weburl::Url> check_endpoint_value(std::string_view value,
                                                             EndpointTargets targets = EndpointTargets::public_only);

// "NALVO_ENDPOINT_" + name: the variable that sets an endpoints table entry.
std::string endpoint_variable(std::string_view name);

// One entry of an endpoints table as start-up reads it: the variable
// "NALVO_ENDPOINT_<name>", else `default_value`. An empty text switches the
// entry off (none); a value that fails the check above is an error naming the
// variable, what is wrong, and the value.
platform::Result<std::optional<platform::weburl::Url>> read_endpoint(
    const platform::env::Lookup& environment, std::string_view name, std::string_view default_value,
    EndpointTargets targets = EndpointTargets::public_only);

}  // namespace platform::outbound
