/*
 * Checks the proxy key decoder, the target check and the allow-list parser on one fuzz input,
 * which is read in three ways: as a key, as an address and as an allow-list. For the address,
 * page_key builds the key the way the page does and check_round_trip demands the same address
 * back, so page_key, the page's encoder and decode_proxy_key have to change together.
 */
#include "platform/text/percent.hpp"
#include "velto/src/proxy/proxy_target.hpp"
#include "velto/tests/fuzz/entries.hpp"
#include "velto/tests/fuzz/invariant.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

namespace velto::fuzz {
namespace {

// The page's encoder (portun/web/src/shared/proxyKey.js): the address as
// encodeURIComponent writes it, scrambled, in Base64url without padding.
std::string page_key(std::string_view address) {
  constexpr std::string_view kKept = "-_.!~*'()";
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    // isalnum follows the C locale, so the bound at 0x80 keeps the bytes of a multi-byte character
    // escaped whatever the locale.
    if (std::isalnum(byte) != 0 && byte < 0x80) {
      encoded += c;
    } else if (kKept.find(c) != std::string_view::npos) {
      encoded += c;
    } else {
      encoded += '%';
      // The high half of the byte comes first: '/' is 0x2F and becomes %2F.
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  for (std::size_t i = 0; i < encoded.size(); ++i) encoded[i] ^= kProxyKeyScramble[i % kProxyKeyScramble.size()];

  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string key;
  for (std::size_t i = 0; i < encoded.size(); i += 3) {
    std::uint32_t n = static_cast<std::uint8_t>(encoded[i]) << 16;
    if (i + 1 < encoded.size()) n |= static_cast<std::uint8_t>(encoded[i + 1]) << 8;
    if (i + 2 < encoded.size()) n |= static_cast<std::uint8_t>(encoded[i + 2]);
    // The bits left are divided by 6 and rounded up, with 4 as the most: one byte gives 13 / 6 = 2
    // symbols, two give 21 / 6 = 3, three give 29 / 6 = 4.
    const std::size_t symbols = std::min<std::size_t>(4, ((encoded.size() - i) * 8 + 5) / 6);
    for (std::size_t s = 0; s < symbols; ++s) key += kAlphabet[(n >> (18 - 6 * s)) & 63];
  }
  return key;
}

const ProxyHostAllowlist& allowlist() {
  // The list has a space after a comma, upper case and an empty item, the forms that
  // check_allowlist forbids in parsed entries.
  static const ProxyHostAllowlist hosts(parse_allowlist("anilist.co, kitsu.io,KITSU.app,,img.fake-media.net"));
  return hosts;
}

void check_key(std::string_view key) {
  const auto decoded = decode_proxy_key(key);
  if (decoded) {
    require(decoded->starts_with("http://") || decoded->starts_with("https://"), "a target of another scheme");
    require(platform::text::is_valid_utf8(*decoded), "a target that is not UTF-8");
  }
  const auto target = check_proxy_target(key, allowlist());
  if (!target) {
    require(!target.error().message.empty(), "a refusal without a reason");
    return;
  }
  require(target->scheme() == "https", "an accepted target of another scheme than https");
  require(allowlist().allows(*target), "an accepted target off the allow-list");
}

// What the page encodes, the decoder gives back exactly.
void check_round_trip(std::string_view address) {
  if (!address.starts_with("http://") && !address.starts_with("https://")) return;
  // check_key demands UTF-8 from the decoder, so other bytes cannot be expected to come back.
  if (!platform::text::is_valid_utf8(address)) return;
  const std::string key = page_key(address);
  const auto decoded = decode_proxy_key(key);
  require(decoded.has_value(), "the page's key of an address is refused");
  require(*decoded == address, "the page's key decodes to another address");
  (void)check_proxy_target("/" + key + "/", allowlist());
}

void check_allowlist(std::string_view text) {
  for (const auto& host : parse_allowlist(text)) {
    // Comes first because front and back below are undefined on an empty string.
    require(!host.empty(), "an empty allow-list entry");
    require(std::ranges::none_of(host, [](char c) { return c >= 'A' && c <= 'Z'; }), "an entry with upper case");
    require(host.front() != ' ' && host.back() != ' ', "an entry with white space around it");
  }
}

}  // namespace

int proxy_key(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_key(text);
  check_round_trip(text);
  check_allowlist(text);
  return 0;
}

}  // namespace velto::fuzz

#ifdef NALVO_FUZZ_PROXY_KEY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return velto::fuzz::proxy_key(data, size);
}
#endif
