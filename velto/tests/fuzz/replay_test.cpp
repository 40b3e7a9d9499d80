// The fuzz entries over the committed corpus and a few thousand deterministic
// mutations of it: cheap enough for every test run (and its sanitizer runs),
// while the long runs under a fuzzing engine happen elsewhere.
#include "velto/tests/fuzz/entries.hpp"

#include <gtest/gtest.h>

#include "velto/tests/fuzz/replay.hpp"
#include "velto/tests/support/fixture_files.hpp"

namespace velto::fuzz {
namespace {

TEST(FuzzReplay, HlsReader) { replay(hls_reader, corpus({"fuzz/hls", "hls"}), 3000); }

TEST(FuzzReplay, StreamQuery) { replay(stream_query, corpus({"fuzz/stream_query"}), 20000); }

TEST(FuzzReplay, ProviderJson) { replay(provider_json, corpus({"fuzz/provider_json"}), 5000); }

TEST(FuzzReplay, RangeHeader) { replay(range_header, corpus({"fuzz/range_header"}), 20000); }

TEST(FuzzReplay, ProxyKey) { replay(proxy_key, corpus({"fuzz/proxy_key"}), 5000); }

TEST(FuzzReplay, CacheHeaders) { replay(cache_headers, corpus({"fuzz/cache_headers"}), 3000); }

TEST(FuzzReplay, ProviderReplies) { replay(provider_replies, corpus({"fuzz/provider_replies"}), 1000); }

}  // namespace
}  // namespace velto::fuzz
