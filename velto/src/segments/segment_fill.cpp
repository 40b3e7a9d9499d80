#include "velto/src/segments/segment_fill.hpp"

namespace velto::segments {

namespace asio = boost::asio;

// --- LiveProgress -------------------------------------------------------------

std::shared_ptr<LiveProgress> make_live_progress() { return std::make_shared<LiveProgress>(); }

void LiveProgress::append(ByteChunk chunk) {
  {
    std::lock_guard lock(mutex_);
    chunks_.push_back(std::move(chunk));
    ++version_;
  }
  changes_.notify_all();
}

void LiveProgress::finish(LiveStatus status) {
  {
    std::lock_guard lock(mutex_);
    status_ = status;
    ++version_;
  }
  changes_.notify_all();
}

void LiveProgress::close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
  }
  changes_.notify_all();
}

asio::awaitable<platform::Result<void>> LiveProgress::no_readers() {
  for (;;) {
    auto registration = readers_gone_.registration();
    {
      std::lock_guard lock(mutex_);
      if (readers_ == 0) co_return platform::Result<void>{};
    }
    if (auto woken = co_await registration.wait(); !woken) co_return woken;
  }
}

LiveProgress::Reader LiveProgress::attach() {
  std::lock_guard lock(mutex_);
  ++readers_;
  return Reader(shared_from_this(), version_);
}

std::size_t LiveProgress::readers() const {
  std::lock_guard lock(mutex_);
  return readers_;
}

LiveStatus LiveProgress::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::size_t LiveProgress::chunk_count() const {
  std::lock_guard lock(mutex_);
  return chunks_.size();
}

std::vector<ByteChunk> LiveProgress::chunks() const {
  std::lock_guard lock(mutex_);
  return chunks_;
}

LiveProgress::Reader::Reader(std::shared_ptr<LiveProgress> progress, std::uint64_t seen)
    : progress_(std::move(progress)), seen_(seen) {}

LiveProgress::Reader::Reader(Reader&& other) noexcept
    : progress_(std::move(other.progress_)), seen_(other.seen_) {}

LiveProgress::Reader::~Reader() { detach(); }

void LiveProgress::Reader::detach() {
  auto progress = std::move(progress_);
  if (!progress) return;
  bool last = false;
  {
    std::lock_guard lock(progress->mutex_);
    last = --progress->readers_ == 0;
  }
  if (last) progress->readers_gone_.notify_all();
}

LiveProgress::Step LiveProgress::Reader::read(std::size_t index) {
  std::lock_guard lock(progress_->mutex_);
  seen_ = progress_->version_;
  Step step{std::nullopt, progress_->status_, progress_->closed_};
  if (index < progress_->chunks_.size()) step.chunk = progress_->chunks_[index];
  return step;
}

asio::awaitable<platform::Result<void>> LiveProgress::Reader::changed() {
  for (;;) {
    auto registration = progress_->changes_.registration();
    {
      std::lock_guard lock(progress_->mutex_);
      if (progress_->version_ != seen_ || progress_->closed_) co_return platform::Result<void>{};
    }
    if (auto woken = co_await registration.wait(); !woken) co_return woken;
  }
}

// --- LiveFill -------------------------------------------------------------------

std::optional<LiveProgress::Reader> LiveFill::try_join() {
  std::lock_guard lock(joinable_mutex_);
  if (!joinable_ || progress->status() == LiveStatus::Failed) return std::nullopt;
  return progress->attach();
}

bool LiveFill::close_if_unread() {
  std::lock_guard lock(joinable_mutex_);
  if (progress->readers() > 0 && joinable_) return false;
  joinable_ = false;
  return true;
}

bool LiveFill::joinable() const {
  std::lock_guard lock(joinable_mutex_);
  return joinable_;
}

// --- SegmentFill ----------------------------------------------------------------

FillOutcome OutcomeGuard::outcome() const { return fill_->outcome_value; }

void OutcomeGuard::set(FillOutcome outcome) {
  if (held()) fill_->outcome_value = outcome;
}

std::shared_ptr<LiveFill> SegmentFill::live() const {
  std::lock_guard lock(live_mutex_);
  return live_;
}

void SegmentFill::publish_live(std::shared_ptr<LiveFill> fill) {
  std::shared_ptr<LiveFill> previous;
  {
    std::lock_guard lock(live_mutex_);
    previous = std::exchange(live_, std::move(fill));
  }
  changed.notify_all();
}

std::shared_ptr<LiveFill> SegmentFill::take_live() {
  std::lock_guard lock(live_mutex_);
  return std::exchange(live_, nullptr);
}

OutcomeGuard::OutcomeGuard(std::shared_ptr<SegmentFill> fill, platform::sync::Mutex::Guard guard)
    : fill_(std::move(fill)), guard_(std::move(guard)), first_holder_(!std::exchange(fill_->ever_held, true)) {}

std::optional<OutcomeGuard> SegmentFill::try_fill(const std::shared_ptr<SegmentFill>& fill) {
  auto guard = fill->outcome.try_lock();
  if (!guard) return std::nullopt;
  return OutcomeGuard(fill, std::move(*guard));
}

asio::awaitable<platform::Result<OutcomeGuard>> SegmentFill::wait_fill(std::shared_ptr<SegmentFill> fill) {
  NALVO_CO_TRY(guard, co_await fill->outcome.lock());
  co_return OutcomeGuard(std::move(fill), std::move(guard));
}

std::shared_ptr<SegmentFill> new_segment_fill() { return std::make_shared<SegmentFill>(); }

// --- SegmentFillRegistry ----------------------------------------------------------

std::shared_ptr<SegmentFill> SegmentFillRegistry::get_or_create(const SegmentCacheKey& key) {
  const auto now = options_.clock->now();
  std::lock_guard lock(mutex_);
  // Idle records are dropped lazily, at most once per idle period's tenth.
  if (now - last_sweep_ >= options_.idle / 10) sweep_locked(now);
  auto [it, inserted] = records_.try_emplace(key);
  if (inserted) it->second.fill = new_segment_fill();
  it->second.last_read = now;
  return it->second.fill;
}

std::size_t SegmentFillRegistry::size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

void SegmentFillRegistry::sweep() {
  const auto now = options_.clock->now();
  std::lock_guard lock(mutex_);
  sweep_locked(now);
}

void SegmentFillRegistry::invalidate_all() {
  std::lock_guard lock(mutex_);
  std::erase_if(records_, [](const auto& entry) { return entry.second.fill.use_count() == 1; });
}

void SegmentFillRegistry::sweep_locked(platform::cache::Instant now) {
  last_sweep_ = now;
  std::erase_if(records_, [&](const auto& entry) {
    const Record& record = entry.second;
    // use_count 1: only the registry holds it, so no fill of it runs.
    return now - record.last_read >= options_.idle && record.fill.use_count() == 1;
  });
}

}  // namespace velto::segments
