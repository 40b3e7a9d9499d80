/*
 * Reads one input as playlist text with the address, variant, media and audio readers, and checks
 * their answers against each other, as no expected output exists for arbitrary text. Much of it
 * works by round trip: a filter rewrites the master, the rewritten text is parsed again, and the
 * slots found must be the ones kept. The checks are independent of each other, so their order in
 * the entry point does not matter.
 */
#include "velto/src/hls/lines.hpp"
#include "velto/src/hls/media.hpp"
#include "velto/src/hls/renditions.hpp"
#include "velto/src/hls/resolve.hpp"
#include "velto/src/hls/variants.hpp"
#include "velto/src/sources/audio_renditions.hpp"
#include "velto/tests/fuzz/entries.hpp"
#include "velto/tests/fuzz/invariant.hpp"

#include <algorithm>
#include <string_view>

namespace velto::fuzz {
namespace {

constexpr std::string_view kBase = "https://origin.fake-media.net/hls/ep/master.m3u8";

void check_variants(std::string_view text) {
  const auto slots = hls::master_variant_slots(kBase, text);
  // The address list may be shorter than the slots, so an index into one need not fit the other.
  const auto urls = hls::master_variant_urls(kBase, text);
  require(urls.size() <= slots.size(), "more variant addresses than slots");
  require(std::ranges::all_of(urls, [](const auto& url) { return url.starts_with("https://"); }),
          "a variant address that is not https");

  const auto kept = hls::filter_master_variants(text, std::vector<bool>(slots.size(), true));
  // The filter gives no text when no variant remains, so even keeping all of them fails on a
  // master that has none.
  require(kept.has_value() == !slots.empty(), "keeping every variant failed, or kept none");
  if (kept) require(hls::master_variant_slots(kBase, *kept) == slots, "keeping every variant changed the slots");
  // Each round filters and parses the whole text again, so stopping at three bounds the work on a
  // long master.
  for (std::size_t i = 0; i < std::min<std::size_t>(slots.size(), 3); ++i) {
    std::vector<bool> keep(slots.size(), false);
    keep[i] = true;
    const auto one = hls::filter_master_variants(text, keep);
    require(one.has_value(), "keeping one variant failed");
    // With slots A, B, C and i = 1 the rewritten master must parse to exactly {B}.
    require(hls::master_variant_slots(kBase, *one) == decltype(slots){slots[i]}, "the kept variant is another one");
  }
}

// The shortcut for plain relative paths gives what the full parse gives.
void check_resolution(std::string_view text) {
  // Both are built once, since kBase never changes; the dereference relies on kBase being a valid
  // address.
  static const auto full_base = *platform::weburl::parse(kBase);
  static const hls::PlaylistBase base(kBase);
  for (std::string_view line : hls::Lines(text)) {
    // Lines are not sorted into tags and addresses first, so odd text reaches both resolvers.
    require(base.resolve(line) == hls::resolve_playlist_uri(full_base, line), "the shortcut resolved differently");
  }
}

void check_media(std::string_view text) {
  const auto urls = hls::media_playlist_urls(kBase, text);
  // No list is a valid answer for text that is no playable media playlist; a list, once given,
  // must not be empty.
  if (!urls) return;
  require(!urls->empty(), "a media playlist without a first segment");
  require(std::ranges::all_of(*urls, [](const auto& url) { return url.starts_with("https://"); }),
          "a start-up address that is not https");
}

// Keeping every audio rendition keeps them and every variant's audio;
// dropping every one leaves none.
void check_renditions(std::string_view text) {
  const auto renditions = hls::master_audio_slots(kBase, text);
  const std::size_t variants = hls::master_variant_slots(kBase, text).size();
  const std::vector<bool> every(renditions.size(), true);
  require(hls::variants_with_audio(text, every) == std::vector<bool>(variants, true),
          "a variant lost its audio with every rendition kept");
  // An empty flag list keeps no rendition. Just the count is checked, as a variant that names no
  // audio group may still play.
  require(hls::variants_with_audio(text, {}).size() == variants, "not one audio flag per variant");
  require(hls::master_audio_slots(kBase, hls::filter_master_renditions(text, every)) == renditions,
          "keeping every rendition changed them");
  require(hls::master_audio_slots(kBase, hls::filter_master_renditions(text, {})).empty(),
          "a rendition left after dropping every one");
}

void check_audio(std::string_view text) {
  const auto renditions = parse_audio_renditions(text);
  for (std::string_view language : {"sub", "dub"}) {
    const auto picked = pick_audio_rendition(text, kBase, language);
    // Finding no pick is fine, but a pick needs at least one parsed rendition behind it.
    require(!picked || (!renditions.empty() && picked->starts_with("https://")), "a pick out of nothing");
  }
}

}  // namespace

int hls_reader(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_resolution(text);
  check_variants(text);
  check_media(text);
  check_renditions(text);
  check_audio(text);
  const auto best = hls::best_variant(text);
  const auto variants = hls::parse_stream_inf_variants(text);
  // Ties pass: with heights 720, 1080 and 1080 the best is 1080. Without variants the check holds
  // whatever best is.
  require(std::ranges::all_of(variants, [&](const auto& v) { return v.height <= best.height; }),
          "a variant above the best one");
  return 0;
}

}  // namespace velto::fuzz

#ifdef NALVO_FUZZ_HLS_READER
// C linkage gives the unmangled name the fuzzing engine links against; the macro keeps entry files
// built together from defining it twice.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return velto::fuzz::hls_reader(data, size);
}
#endif
