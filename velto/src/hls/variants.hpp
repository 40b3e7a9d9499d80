// The variants of a master playlist: what each "#EXT-X-STREAM-INF:" tag says,
// where its address is, and a master reduced to chosen variants.
//
// Variant numbering. A variant's address is the first line after its tag that
// is neither empty nor a comment or tag: players skip such lines, so a line
// beginning with '#' between a tag and its address does not end the wait (if
// it did, the player would load an address the engine never rewrote). A
// second tag before any address joins the same variant. Every address line
// is one slot, counted from 0, whether or not it resolves; the master
// rewriter, the index lookup and the filter all count these slots.
#pragma once

#include "velto/src/errors/stream_error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::hls {

struct PlaylistVariant {
  std::size_t index = 0;  // ordinal among the master's "#EXT-X-STREAM-INF:" lines
  std::uint64_t bandwidth = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string codecs;

  friend bool operator==(const PlaylistVariant&, const PlaylistVariant&) = default;
};

// Whether the text is a multivariant (master) playlist: some trimmed line
// begins with "#EXT-X-STREAM-INF" (colon or not) or with "#EXT-X-MEDIA:".
bool is_multivariant_playlist(std::string_view text);

// One entry per "#EXT-X-STREAM-INF:" line, in text order, addresses or not.
// Missing or malformed numbers read as 0, a missing CODECS as empty text.
std::vector<PlaylistVariant> parse_stream_inf_variants(std::string_view text);

// The variant with the greatest height, and among equal heights the greatest
// bandwidth; zeros when the text has no variant.
struct BestVariant {
  std::uint32_t height = 0;
  std::uint64_t bandwidth = 0;

  friend bool operator==(const BestVariant&, const BestVariant&) = default;
};
BestVariant best_variant(std::string_view text);

// Tells, line by line, what a line of a master is in the variant numbering.
// Feed it trimmed lines in text order.
class VariantLines {
 public:
  enum class Role : std::uint8_t {
    Other,      // outside any variant
    StreamInf,  // a "#EXT-X-STREAM-INF:" tag
    Between,    // an empty, comment or tag line while a variant waits for its address
    Address,    // the address of variant slot `slot()`
  };
  Role next(std::string_view trimmed);
  // The slot of the variant being read (the number of addresses seen before it).
  std::size_t slot() const { return slot_; }
  bool waiting() const { return waiting_; }

 private:
  std::size_t addresses_ = 0;
  std::size_t slot_ = 0;
  bool waiting_ = false;
};

// Every variant slot's address resolved against the master's address; none
// where an address does not resolve to https. The index space of the proxy's
// "variant" key.
std::vector<std::optional<std::string>> master_variant_slots(std::string_view master_url,
                                                             std::string_view text);

// The variant addresses that resolve, in text order: what readiness probes
// and the warm-up load. Positions equal slots unless an address did not
// resolve, so nothing indexes this list by slot.
std::vector<std::string> master_variant_urls(std::string_view master_url, std::string_view text);

// The master with the variants whose keep flag (one per slot) is false taken
// out: a dropped variant loses its tags, the lines between them and its
// address, and nothing else. Slots past the end of the flags are dropped.
// Line ends become single line feeds. Fails with Upstream when no variant is
// left.
Result<std::string> filter_master_variants(std::string_view text, const std::vector<bool>& keep);

}  // namespace velto::hls
