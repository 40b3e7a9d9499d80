// The two bodies through which a client reads a running download: the live
// body (every chunk of the fill's LiveFill from the first one, then the rest
// as it arrives; any number of readers) and the channel body (the requesting
// client alone, through a bounded queue, when the download has no LiveFill).
//
// The server's body interface takes each chunk as its own string, so a chunk
// is copied once per reader as it is handed to the connection.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/http/message.hpp"
#include "platform/sync/channel.hpp"
#include "velto/src/core/stats.hpp"
#include "velto/src/segments/segment_fill.hpp"

namespace velto::segments {

// What ends a client's body when its fill fails after the head was sent.
inline constexpr std::string_view kFillFailedText = "upstream media stream failed";
platform::http::BodyError fill_failure_notice();

// One item of the channel between a fill task and its requesting client: a
// chunk, or the failure notice.
struct ChannelItem {
  ByteChunk chunk;
  bool failure = false;
};
using ChannelSender = platform::sync::Sender<ChannelItem>;
using ChannelReceiver = platform::sync::Receiver<ChannelItem>;

// Reads a LiveFill: ends normally after exactly `expected` bytes, or yields
// the failure notice once when the fill fails or its writer goes first.
// Dropping it before the end detaches its reader and counts a downstream
// cancellation.
class LiveBody final : public platform::http::BodySource {
 public:
  LiveBody(LiveProgress::Reader reader, std::uint64_t expected, StreamStats& stats)
      : reader_(std::move(reader)), total_(expected), end_(expected), stats_(stats) {}
  ~LiveBody() override;

  boost::asio::awaitable<platform::Result<std::optional<std::string>, platform::http::BodyErrc>> next() override;
  std::optional<std::string> ready() override;

 private:
  std::string take(const ByteChunk& chunk);

  std::optional<LiveProgress::Reader> reader_;
  std::uint64_t next_ = 0;
  std::uint64_t total_;
  std::uint64_t sent_ = 0;
  std::uint64_t end_;
  bool failed_ = false;
  bool done_ = false;
  StreamStats& stats_;
};

// Reads the bounded channel: each chunk as it comes, the failure notice as an
// error, the end once the fill task let go of its side. Dropping it closes the
// channel, which the fill task notices.
class ChannelBody final : public platform::http::BodySource {
 public:
  explicit ChannelBody(ChannelReceiver receiver) : receiver_(std::move(receiver)) {}

  boost::asio::awaitable<platform::Result<std::optional<std::string>, platform::http::BodyErrc>> next() override;

 private:
  ChannelReceiver receiver_;
};

}  // namespace velto::segments
