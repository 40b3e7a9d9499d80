// The producer of the titles provider's results: it asks the titles
// service's providers for the title's streams (the default one at once, the
// listed and alternate ones as the schedule allows), turns every good reply
// into candidates, checks the best four of each reply two at a time, and
// hands every result to `send` the moment it is known. It never chooses
// between results; its consumer does.
#pragma once

#include "velto/src/providers/provider_keys.hpp"
#include "velto/src/providers/titles/titles_requests.hpp"
#include "velto/src/providers/titles/titles_timings.hpp"

#include <cstddef>
#include <functional>

namespace velto::titles {

// Candidates of one reply that are checked, and how many at once.
inline constexpr std::size_t kProbedPerReply = 4;
inline constexpr std::size_t kProbesAtOnce = 2;

// What one resolution works with, fixed for its life and borrowed from the
// consumer.
struct TitlesJob {
  const ProviderContext& context;
  const TitlesService& service;
  const StreamRequest& request;
  TitleKey title;
  TitlesTimings timings;
};

// A finished source, or why an attempt gave none. Called on the producer's
// strand, never after the producer has returned.
using OutcomeSink = std::function<void(Result<ResolvedSource>)>;

// The kind a reply without sources stands for: its "code" tells rate
// limiting and busyness apart from plain unavailability.
StreamErrorKind titles_reply_failure(const nlohmann::json& reply);

// Ends once no more outcomes can come. `provider_list` is the provider-list
// lookup, started here and given up after `timings.list_wait`. Cancelling
// the producer ends every lookup and check it runs before it returns.
boost::asio::awaitable<void> resolve_titles_sources(const TitlesJob& job,
                                                    boost::asio::awaitable<SharedProviderIds> provider_list,
                                                    OutcomeSink send);

}  // namespace velto::titles
