// The framex-title provider: movies and shows through the titles service.
// It collects what the producer finds within its own deadline, keeps the
// best source for the wanted language, and adds the title's subtitle list
// to it.
#pragma once

#include "velto/src/providers/provider_context.hpp"

#include <optional>

namespace velto::titles {

// What the collector keeps of the producer's outcomes: the best source so
// far, and the gravest failure among Upstream < RateLimited < Busy.
class OutcomeCollector {
 public:
  explicit OutcomeCollector(std::string wanted_language) : wanted_(std::move(wanted_language)) {}

  // True when the source just taken is an ultra-HD one in the wanted
  // language: the collection may then close soon.
  bool take(Result<ResolvedSource> outcome);
  // The result once the producer ended (`timed_out` false) or the deadline
  // passed: the best source, else the gravest failure; NotFound when the
  // producer ended without anything graver, Upstream when time ran out.
  Result<ResolvedSource> result(bool timed_out) &&;

 private:
  std::string wanted_;
  std::optional<ResolvedSource> best_;
  std::optional<StreamErrorKind> failure_;
};

// The tracks of `extra` after the source's own, each address once, while the
// source holds fewer than 80; then the generation is stamped again.
ResolvedSource merge_titles_subtitles(ResolvedSource source, const std::vector<SubtitleTrack>& extra);

// The extraction routine of StreamProvider::FramexTitle: NotFound for a
// request without a title (anime) or while the service is not configured.
boost::asio::awaitable<Result<ResolvedSource>> resolve_framex_title(const ProviderContext& context,
                                                                    const StreamRequest& request,
                                                                    StreamProvider provider);

}  // namespace velto::titles
