#include "velto/src/sources/source_key.hpp"

namespace velto {

SourceKey source_cache_key(StreamProvider provider, const StreamRequest& request) {
  SourceKey key{.provider = provider, .request = request};
  key.request.session.clear();
  key.request.prefer_2160p = false;
  key.request.prefer_auto = false;
  key.request.provider.reset();
  return key;
}

StreamRequest race_key(const StreamRequest& request) {
  // Any provider would do: only the request part is kept.
  return source_cache_key(StreamProvider::Megaplay, request).request;
}

}  // namespace velto
