/*
 * Checks the stream query parser and its serializer against each other on one fuzz input.
 * stream_query ends early on a refusal, which must be Invalid; otherwise it checks the limits of
 * the parsed fields, reads the indexes back from their decimal form, and parses the serialized
 * query a second time.
 */
#include "velto/src/sources/stream_query.hpp"
#include "velto/tests/fuzz/entries.hpp"
#include "velto/tests/fuzz/invariant.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velto::fuzz {
namespace {

// A number a proxy address carries reads back from its own decimal form.
template <typename T>
void require_reads_back(const QueryIndex<T>& index, std::optional<T> (*parse)(std::string_view)) {
  // Both levels must hold a value before the double dereference; an index without a number is
  // skipped.
  if (index && *index) require(parse(std::to_string(**index)) == **index, "an index that does not read back");
}

}  // namespace

int stream_query(const std::uint8_t* data, std::size_t size) {
  const std::string_view target(reinterpret_cast<const char*>(data), size);
  const auto query = parse_stream_query(target);
  if (!query) {
    require(query.error() == StreamErrorKind::Invalid, "a refusal that is not Invalid");
    return 0;
  }
  const StreamRequest& request = query->request;
  require(query->anilist_values.size() <= kMaxAnilistValues, "more echoed anilist values than allowed");
  require(request.session.size() <= 64, "a session longer than 64 bytes");
  require(request.language.size() >= 2 && request.language.size() <= 3, "a language of the wrong length");
  require(request.episode >= 1, "an episode below 1");
  for (const auto* index : {&query->source_generation, &query->master_resource, &query->resource, &query->track}) {
    require_reads_back(*index, parse_unsigned_index);
  }
  require_reads_back(query->variant, parse_variant_index);

  // The canonical query is a fixed point: read again, it writes itself.
  const std::string canonical = serialize_stream_query(request, query->anilist_values);
  // The parser takes a whole target, so a path goes in front. The result is compared with the
  // canonical text and not with the input, which may spell the same query differently.
  const auto again = parse_stream_query("/stream/anikoto?" + canonical);
  require(again.has_value(), "the canonical query is refused");
  require(serialize_stream_query(again->request, again->anilist_values) == canonical,
          "the canonical query changes when read again");
  return 0;
}

}  // namespace velto::fuzz

#ifdef NALVO_FUZZ_STREAM_QUERY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return velto::fuzz::stream_query(data, size);
}
#endif
