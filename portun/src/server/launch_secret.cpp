#include "portun/src/server/launch_secret.hpp"

#include <sys/random.h>

#include <boost/beast/core/string.hpp>

#include <cerrno>
#include <cstring>

#include "platform/text/trim.hpp"
#include "portun/src/server/own_pages.hpp"
#include "velto/src/layers/admission/own_page.hpp"

namespace portun::server {

namespace http = platform::http;

namespace {

constexpr std::size_t kSecretBytes = 32;
constexpr std::string_view kSecretParameter = "secret=";

std::string hex_of(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0f];
  }
  return out;
}

// Blocks only until the kernel's pool is first seeded, long before a desktop
// session starts.
bool fill_random(unsigned char* bytes, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const auto got = ::getrandom(bytes + filled, size - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

// The value of `secret=` in a query, when it is there exactly once.
std::optional<std::string_view> secret_parameter(std::string_view query) {
  std::optional<std::string_view> found;
  while (!query.empty()) {
    const auto end = query.find('&');
    const auto pair = query.substr(0, end);
    if (pair.starts_with(kSecretParameter)) {
      if (found) return std::nullopt;
      found = pair.substr(kSecretParameter.size());
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return found;
}

// The header is how the app's own pages, holding a secret of an earlier run,
// tell this refusal from any other failure: it says only what the text says.
http::Response refused() {
  auto res = http::Response::no_store_text(
      http::Status::forbidden,
      "This address opens only from Nalvo's window, or in a browser from the address on the \"serving Nalvo "
      "at\" line that `nalvo --headless` prints when it starts (a new one at each start).");
  res.set(kSecretRefusalHeader, "required");
  return res;
}

// Where the browser goes once it holds the secret: the catalogue, with an
// address that no longer shows the secret, in history or a referrer.
http::Response handed_over(const LaunchSecret& secret, std::uint16_t port) {
  auto res = http::Response::empty(http::Status::see_other);
  res.set(http::Field::location, "/");
  res.set(http::Field::set_cookie, secret.set_cookie_value(port));
  res.set(http::Field::cache_control, "no-store");
  res.set("referrer-policy", "no-referrer");
  return res;
}

bool is_open_path(std::string_view path) { return path == "/health"; }

}  // namespace

platform::Result<LaunchSecret> LaunchSecret::generate() {
  unsigned char bytes[kSecretBytes];
  if (!fill_random(bytes, sizeof bytes)) {
    return platform::fail(platform::Errc::io,
                          std::string("no random source for the launch secret: ") + std::strerror(errno));
  }
  auto hex = hex_of(bytes, sizeof bytes);
  ::explicit_bzero(bytes, sizeof bytes);
  return LaunchSecret(std::move(hex));
}

bool LaunchSecret::matches(std::string_view presented) const {
  // The length is no secret (every secret has the same); the bytes are
  // compared all the way through.
  if (presented.size() != hex_.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < hex_.size(); ++i) {
    difference |= static_cast<unsigned char>(hex_[i] ^ presented[i]);
  }
  return difference == 0;
}

std::string LaunchSecret::hand_over_address(std::uint16_t port) const {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(kHandOverPath) + "?" +
         std::string(kSecretParameter) + hex_;
}

std::string LaunchSecret::cookie_name(std::uint16_t port) { return "nalvo_" + std::to_string(port); }

std::string LaunchSecret::set_cookie_value(std::uint16_t port) const {
  return cookie_name(port) + "=" + hex_ + "; Path=/; HttpOnly; SameSite=Strict";
}

std::optional<PresentedSecrets> presented_secrets(const http::Request& req, std::string_view cookie_name) {
  constexpr auto trim = platform::text::trim_ascii_white_space;
  PresentedSecrets found;
  const auto [first, last] = req.head.equal_range(http::Field::cookie);
  for (auto field = first; field != last; ++field) {
    std::string_view pairs = field->value();
    while (!pairs.empty()) {
      const auto end = pairs.find(';');
      const auto pair = trim(pairs.substr(0, end));
      const auto equals = pair.find('=');
      if (equals != std::string_view::npos && trim(pair.substr(0, equals)) == cookie_name) {
        if (found.size() == kMaxPresentedSecrets) return std::nullopt;
        found.push_back(trim(pair.substr(equals + 1)));
      }
      if (end == std::string_view::npos) break;
      pairs.remove_prefix(end + 1);
    }
  }
  if (found.empty()) return std::nullopt;
  return found;
}

bool LaunchSecret::matches_any(const PresentedSecrets& presented) const {
  // Every value is compared, the one that matches included: how long the
  // check takes says how many values came, never which one matched.
  bool matched = false;
  for (const auto value : presented) matched |= matches(value);
  return matched;
}

http::Handler launch_secret_required(http::Handler inner, LaunchSecret secret, std::uint16_t port) {
  // Named once here, not on every request.
  return [inner = std::move(inner), secret = std::move(secret), port,
          cookie_name = LaunchSecret::cookie_name(port)](http::Request req) -> boost::asio::awaitable<http::Response> {
    const auto path = req.path();
    if (path == kHandOverPath) {
      // A prefetch or prerender is no user opening the address.
      const bool reads = (req.method() == http::Verb::get || req.method() == http::Verb::head) &&
                         !prefetch_or_prerender(req);
      const auto given = secret_parameter(req.query());
      co_return reads && given && secret.matches(*given) ? handed_over(secret, port) : refused();
    }
    if (!is_open_path(path)) {
      const auto given = presented_secrets(req, cookie_name);
      if (!given || !secret.matches_any(*given)) co_return refused();
      req.head.erase(http::Field::cookie);
      req.extensions.insert(velto::OwnPageCaller{});
    }
    // One await, outside any branch that returns (COMPILER_HAZARDS.md, 5).
    auto res = co_await inner(std::move(req));
    co_return res;
  };
}

}  // namespace portun::server
