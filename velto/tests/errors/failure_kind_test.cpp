// Every way a provider can fail to give something to play, and what the
// player is told of it: unavailable (NotFound) when the provider answered and
// will answer the same again, an outage (Upstream) when it did not answer.
#include "velto/src/errors/failure_kind.hpp"

#include "platform/client/client.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velto {
namespace {

using K = StreamErrorKind;
namespace client = platform::client;

TEST(FailureKind, AnswersAreUnavailableAndSilenceIsAnOutage) {
  struct Case {
    const char* name;
    UpstreamFailure failure;
    K kind;
  };
  const Case cases[] = {
      // Statuses.
      {"404", FailingStatus{404}, K::NotFound},
      {"410", FailingStatus{410}, K::NotFound},
      {"500 after its retries", FailingStatus{500}, K::Upstream},
      {"503", FailingStatus{503}, K::Upstream},
      {"599", FailingStatus{599}, K::Upstream},
      {"403, a provider turning clients away for a while", FailingStatus{403}, K::Upstream},
      {"429", FailingStatus{429}, K::Upstream},
      {"400", FailingStatus{400}, K::Upstream},
      {"an unfollowed 302", FailingStatus{302}, K::Upstream},
      // Transport: the name, the address and the redirect are answers.
      {"no such name", client::ErrorKind::no_such_host, K::NotFound},
      {"a name resolving to a non-public address", client::ErrorKind::refused_host, K::NotFound},
      {"a socket refused by the address check", client::ErrorKind::refused_address, K::NotFound},
      {"a redirect the policy refuses", client::ErrorKind::redirect, K::NotFound},
      {"a redirect loop", client::ErrorKind::too_many_redirects, K::NotFound},
      {"a resolver that did not answer", client::ErrorKind::resolve, K::Upstream},
      {"a refused or reset connection", client::ErrorKind::connect, K::Upstream},
      {"a time-out", client::ErrorKind::timeout, K::Upstream},
      {"a failed handshake", client::ErrorKind::tls, K::Upstream},
      {"a malformed answer", client::ErrorKind::protocol, K::Upstream},
      {"a body broken off", client::ErrorKind::body, K::Upstream},
      {"a piece that came late", client::ErrorKind::late_piece, K::Upstream},
      {"a cancelled request", client::ErrorKind::cancelled, K::Upstream},
      // Content.
      {"an empty file", ContentFault::EmptyBody, K::NotFound},
      {"a challenge page, a byte order mark", ContentFault::NotPlaylist, K::NotFound},
      {"no playable segment", ContentFault::NoPlayableSegment, K::NotFound},
      {"past the playlist bounds", ContentFault::OverLimit, K::NotFound},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_kind(c.failure), c.kind) << c.name;
}

TEST(FailureKind, OnlyKindsOfSilenceAreUnanswered) {
  const std::pair<K, bool> cases[] = {
      {K::Upstream, true}, {K::RateLimited, true}, {K::Busy, true},     {K::NotFound, false},
      {K::Invalid, false}, {K::Stale, false},      {K::TooLarge, false},
  };
  for (const auto& [kind, unanswered] : cases) EXPECT_EQ(is_unanswered(kind), unanswered) << to_string(kind);
}

}  // namespace
}  // namespace velto
