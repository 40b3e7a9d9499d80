/*
 * Resolves an address against the base and returns its serialised form only if the URL checks and
 * then the outbound target policy accept it.
 */
#include "velto/src/sources/titles_url.hpp"

#include "platform/text/unicode.hpp"
#include "platform/outbound/target_policy.hpp"

namespace velto {

std::optional<std::string> resolve_titles_url(std::string_view text, const platform::weburl::Url& base) {
  auto url = platform::weburl::parse(platform::unicode::trim_white_space(text), base);
  if (!url || url->scheme() != "https" || !url->username().empty() || url->password() || url->port() ||
      url->fragment()) {
    return std::nullopt;
  }
  if (platform::outbound::check_target_url(*url)) return std::nullopt;
  return url->href();
}

}  // namespace velto
