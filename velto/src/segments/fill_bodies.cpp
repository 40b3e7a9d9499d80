#include "velto/src/segments/fill_bodies.hpp"

#include "velto/src/errors/messages.hpp"

namespace velto::segments {

namespace asio = boost::asio;
namespace http = platform::http;

http::BodyError fill_failure_notice() {
  return {http::BodyErrc::aborted, std::string(kFillFailedText) + std::string(MESSAGE_SUFFIX)};
}

LiveBody::~LiveBody() {
  if (!reader_) return;
  reader_->detach();
  if (!failed_ && sent_ < total_) stats_.downstream_cancellations.add();
}

asio::awaitable<platform::Result<std::optional<std::string>, http::BodyErrc>> LiveBody::next() {
  using Result = platform::Result<std::optional<std::string>, http::BodyErrc>;
  for (;;) {
    if (done_) co_return Result{std::nullopt};
    if (sent_ >= end_) {
      done_ = true;
      reader_->detach();
      co_return Result{std::nullopt};
    }
    auto step = reader_->read(next_);
    if (step.chunk) co_return Result{take(*step.chunk)};
    if (step.status == LiveStatus::Running && !step.closed) {
      if (!co_await reader_->changed()) co_return std::unexpected(fill_failure_notice());
      continue;
    }
    // Finished short of the announced length, failed, or the writer is gone.
    failed_ = done_ = true;
    reader_->detach();
    co_return std::unexpected(fill_failure_notice());
  }
}

std::optional<std::string> LiveBody::ready() {
  if (done_ || sent_ >= end_) return std::nullopt;
  auto step = reader_->read(next_);
  if (!step.chunk) return std::nullopt;
  return take(*step.chunk);
}

std::string LiveBody::take(const ByteChunk& chunk) {
  ++next_;
  sent_ = sent_ + chunk.size() < sent_ ? UINT64_MAX : sent_ + chunk.size();
  stats_.bytes_served.add(chunk.size());
  return std::string(chunk.view());
}

asio::awaitable<platform::Result<std::optional<std::string>, http::BodyErrc>> ChannelBody::next() {
  using Result = platform::Result<std::optional<std::string>, http::BodyErrc>;
  for (;;) {
    auto item = co_await receiver_.receive();
    if (!item) {
      if (item.error() == platform::sync::ChannelErrc::closed) co_return Result{std::nullopt};
      co_return std::unexpected(fill_failure_notice());
    }
    if (item->failure) co_return std::unexpected(fill_failure_notice());
    if (item->chunk.empty()) continue;
    co_return Result{std::string(item->chunk.view())};
  }
}

}  // namespace velto::segments
