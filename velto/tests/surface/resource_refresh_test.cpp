// Which outcomes of serving one resource condemn the whole source (a refresh
// and one more try) and which stay the one request's answer: a gone or
// refused resource and an origin in trouble mean the source went bad; a
// method, a conflict, a rate limit or the engine's own busyness do not.
#include "velto/src/surface/stream_path.hpp"

#include <gtest/gtest.h>

namespace velto::surface {
namespace {

using K = StreamErrorKind;

Result<platform::http::Response> answered(unsigned status) {
  return platform::http::Response::empty(static_cast<platform::http::Status>(status));
}

TEST(ResourceRefresh, UpstreamStatusesThatCondemnTheSource) {
  const struct {
    unsigned status;
    bool refresh;
  } cases[] = {
      {200, false}, {206, false}, {304, false}, {400, false}, {401, false}, {403, true},  {404, true},
      {405, false}, {408, false}, {409, false}, {410, true},  {416, false}, {429, false}, {499, false},
      {500, true},  {502, true},  {503, true},  {504, true},  {599, true},
  };
  for (const auto& c : cases) EXPECT_EQ(condemns_source(answered(c.status)), c.refresh) << c.status;
}

TEST(ResourceRefresh, FailuresThatCondemnTheSource) {
  const struct {
    K kind;
    bool refresh;
  } cases[] = {
      {K::NotFound, true},  {K::Upstream, true}, {K::RateLimited, false}, {K::Busy, false},
      {K::Invalid, false},  {K::Stale, false},   {K::TooLarge, false},
  };
  for (const auto& c : cases) EXPECT_EQ(condemns_source(std::unexpected(c.kind)), c.refresh) << to_string(c.kind);
}

}  // namespace
}  // namespace velto::surface
