#include "velto/src/sources/stream_query.hpp"
#include "velto/tests/fuzz/entries.hpp"
#include "velto/tests/fuzz/invariant.hpp"

#include <string>
#include <string_view>

namespace velto::fuzz {

int stream_query(const std::uint8_t* data, std::size_t size) {
  const std::string_view target(reinterpret_cast<const char*>(data), size);
  (void)query_source_generation(target);
  const auto request = parse_stream_request(target);
  if (!request) {
    require(request.error() == StreamErrorKind::Invalid, "a refusal that is not Invalid");
    return 0;
  }
  const auto raw = query_anilist_values(target);
  require(raw.size() <= kMaxAnilistValues, "more echoed anilist values than allowed");
  require(request->session.size() <= 64, "a session longer than 64 bytes");
  require(request->language.size() >= 2 && request->language.size() <= 3, "a language of the wrong length");
  require(request->episode >= 1, "an episode below 1");

  // The canonical query is a fixed point: read again, it writes itself.
  const std::string canonical = serialize_stream_query(*request, raw);
  const std::string again_target = "/stream/anikoto?" + canonical;
  const auto again = parse_stream_request(again_target);
  require(again.has_value(), "the canonical query is refused");
  require(serialize_stream_query(*again, query_anilist_values(again_target)) == canonical,
          "the canonical query changes when read again");
  return 0;
}

}  // namespace velto::fuzz

#ifdef NALVO_FUZZ_STREAM_QUERY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return velto::fuzz::stream_query(data, size);
}
#endif
