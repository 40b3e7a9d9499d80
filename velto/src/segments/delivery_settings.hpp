// What segment delivery needs of its engine beyond the caches: the disk
// cache, the executor its background work (prefetches, warm-ups) runs on, and
// the waits of its upstream transfers. Start-up fills it in; an engine without
// a disk cache serves from memory and upstream only, and one without an
// executor does no background work.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <optional>

#include "velto/src/disk_cache/disk_lookup.hpp"
#include "velto/src/segments/segment_fill_task.hpp"

namespace velto::segments {

// The program's waits; tests shorten them.
struct DeliveryTimings {
  // A filler's or a pass-through's wait for an upstream slot.
  std::chrono::steady_clock::duration capacity_wait = std::chrono::seconds{10};
  // The whole request step (tries and pauses) of one upstream request.
  std::chrono::milliseconds request_limit{12'000};
  // The longest wait for one body chunk while probing or passing a body on.
  std::chrono::steady_clock::duration chunk_wait = std::chrono::seconds{30};
  FillTimings fill;
};

struct SegmentDelivery {
  std::optional<DiskCache> disk;
  boost::asio::any_io_executor background;
  DeliveryTimings timings;
};

}  // namespace velto::segments
