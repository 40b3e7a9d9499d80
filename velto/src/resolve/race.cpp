#include "velto/src/resolve/race.hpp"

#include "velto/src/resolve/attempt.hpp"
#include "platform/sync/child_tasks.hpp"

namespace velto {

namespace {

// Results arrive in any order and are delivered in the order the attempts
// were added: one that comes early waits until every earlier one is in.
class OrderedOutcomes {
 public:
  explicit OrderedOutcomes(std::size_t count) : slots_(count) {}

  // True once the race is decided.
  bool take(std::size_t index, Result<SharedSource> outcome) {
    slots_[index] = std::move(outcome);
    while (next_ < slots_.size() && slots_[next_]) {
      auto& delivered = *slots_[next_];
      if (delivered) {
        winner_ = *delivered;
        return true;
      }
      if (delivered.error() != StreamErrorKind::NotFound) last_error_ = delivered.error();
      ++next_;
    }
    return next_ == slots_.size();
  }

  Result<SharedSource> result() const {
    if (winner_) return winner_;
    return std::unexpected(last_error_);
  }

 private:
  std::vector<std::optional<Result<SharedSource>>> slots_;
  std::size_t next_ = 0;
  SharedSource winner_;
  StreamErrorKind last_error_ = StreamErrorKind::NotFound;
};

}  // namespace

boost::asio::awaitable<Result<SharedSource>> start_provider_race(const SourceResolution& resolution,
                                                                 const StreamRequest& request,
                                                                 std::optional<StreamProvider> start) {
  std::vector<boost::asio::awaitable<Result<SharedSource>>> attempts;
  for (StreamProvider provider : provider_priority_order(start)) {
    if (provider_applies(provider, request)) attempts.push_back(attempt_provider(resolution, request, provider));
  }
  OrderedOutcomes outcomes(attempts.size());
  co_await platform::sync::drive_children(std::move(attempts), [&outcomes](std::size_t index, Result<SharedSource> outcome) {
    return outcomes.take(index, std::move(outcome));
  });
  co_return outcomes.result();
}

boost::asio::awaitable<Result<SharedSource>> race_from_default_start(const SourceResolution& resolution,
                                                                     const StreamRequest& request) {
  auto start = request.title ? StreamProvider::Movy : StreamProvider::FramexAnime;
  co_return co_await start_provider_race(resolution, request, start);
}

}  // namespace velto
